import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The settings of one run of the Drovel Filter: the operation and its
 * parameters, their defaults and limits, and the order and labels in which
 * the dialog (or a macro) gives them.
 *
 * <p>A field's macro key is its label up to the first blank, in lower case
 * (ImageJ's rule; the dialog shows underscores as blanks).
 */
final class DrovelSettings {
    enum Operation {
        SMOOTH_SLICES("Smooth slice by slice"),
        SMOOTH_VOLUME("Smooth as a volume"),
        DETECT_EDGES("Detect edges"),
        EDGE_STRENGTH("Edge strength");

        final String label;

        Operation(String label) {
            this.label = label;
        }

        boolean smooths() {
            return this == SMOOTH_SLICES || this == SMOOTH_VOLUME;
        }

        static String[] labels() {
            Operation[] all = values();
            String[] labels = new String[all.length];
            for (int i = 0; i < all.length; i++) {
                labels[i] = all[i].label;
            }
            return labels;
        }

        static Operation withLabel(String label) {
            for (Operation o : values()) {
                if (o.label.equals(label)) {
                    return o;
                }
            }
            return null;
        }
    }

    static final String LARGE_MASK = "37-pixel";
    static final String SMALL_MASK = "3x3";

    /**
     * The library's rules on its arguments, asked of it when first needed:
     * by then the host class has loaded it (a plugin whose library failed
     * to load shows no dialog).
     */
    static final class Limits {
        /** Distance thresholds are above 0 and below these, on each axis. */
        static final double SLICE_DISTANCE = DrovelFilter3D.drovel_slice_dt_limit();
        static final double VOLUME_DISTANCE = DrovelFilter3D.drovel_volume_dt_limit();
        static final int BRIGHTNESS_MIN = DrovelFilter3D.drovel_bt_min();
        static final int GEOMETRIC_MIN = DrovelFilter3D.drovel_max_no_min();
        /** The area of the whole 37-pixel mask: 37 pixels of similarity 100. */
        static final int GEOMETRIC_MAX = DrovelFilter3D.drovel_max_no_max();
        static final int GEOMETRIC_DEFAULT = DrovelFilter3D.drovel_max_no_default();

        private Limits() {
        }
    }

    // Labels; the part before the first blank is the macro key.
    static final String OPERATION = "Operation";
    static final String DISTANCE = "Distance_threshold";
    /** The key ImageJ's Gaussian Blur gives its calibrated sigma. */
    static final String SCALED = "Scaled units";
    static final String PER_AXIS = "Per_axis distances X, Y, Z in pixels (instead of the above)";
    static final String X_DISTANCE = "X_distance";
    static final String Y_DISTANCE = "Y_distance";
    static final String Z_DISTANCE = "Z_distance";
    static final String BRIGHTNESS = "Brightness_threshold";
    static final String FLAT = "Flat_3x3 mask (the distance threshold is then not used)";
    static final String EXCLUDE = "Leave_out_centre (median where too little is similar)";
    static final String EDGE_MASK = "Edge_mask";
    static final String THIN = "Thin_edges";
    static final String GEOMETRIC = "Geometric_threshold";
    static final String RINGS = "White_rings around the edges";
    /** 32-bit images only: what their samples are quantised over. */
    static final String FLOAT_RANGE = "Float_range (32-bit: 16 bits over)";
    static final String DATA_RANGE = "Data min to max";
    static final String DISPLAY_RANGE = "Display range";

    Operation operation = Operation.SMOOTH_SLICES;
    double distanceThreshold = 4;
    /** The distance threshold in the image's calibrated unit, per axis from the voxel size. */
    boolean scaled = false;
    /** X, Y and Z distances in pixels instead of the one distance threshold. */
    boolean perAxis = false;
    double xDistance = 4;
    double yDistance = 4;
    double zDistance = 4;
    double brightnessThreshold = BRIGHTNESS_DEFAULT;
    boolean flat = false;
    boolean excludeCentre = false;
    String edgeMask = LARGE_MASK;
    boolean thin = true;
    /** Three quarters of the full area of the 37-pixel mask. */
    double geometricThreshold = Limits.GEOMETRIC_DEFAULT;
    boolean whiteRings = true;
    /** The image is 32-bit: the brightness threshold is in its units, and it has a range field. */
    boolean floatImage = false;
    String floatRange = DATA_RANGE;
    /** Set when a macro names a choice that does not exist. */
    String unknownChoice;
    /** What was typed into each number field (or given in the macro), by label. */
    Map<String, String> typed = new HashMap<>();
    /** The image's calibration: pixel width, height and voxel depth, and their unit. */
    double pixelWidth = 1;
    double pixelHeight = 1;
    double voxelDepth = 1;
    String unit = "pixel";

    /** The 8-bit default brightness threshold, 20 of the 255 grey levels. */
    static final double BRIGHTNESS_DEFAULT = 20;

    /**
     * The default brightness threshold of a 16-bit image whose samples span
     * min..max ({min, max}): the same share of that span as the 8-bit default
     * 20 is of 0..255, rounded, at least 1. For 0..1162 it is 91; for samples
     * all within 0..255 it is 20 or less, like the 8-bit default.
     */
    static double brightnessDefault16(int[] range) {
        long span = (long) range[1] - range[0];
        return Math.max(1, Math.round(BRIGHTNESS_DEFAULT * span / 255.0));
    }

    /**
     * The default brightness threshold of a 32-bit image whose finite
     * samples span min..max, in its own units: the share of the span that 20
     * is of 0..255, to four significant digits (what the dialog shows, so
     * that a macro and the dialog agree); 20/255 of 1 without a span.
     */
    static double brightnessDefaultFloat(double[] range) {
        double span = range[1] - range[0];
        double bt = BRIGHTNESS_DEFAULT * (span > 0 && !Double.isInfinite(span) ? span : 1) / 255;
        return new java.math.BigDecimal(bt).round(new java.math.MathContext(4)).doubleValue();
    }

    /** Decimals that show four significant digits of a threshold (none of a whole one). */
    static int digits(double v) {
        if (isWhole(v) || !(v > 0) || Double.isInfinite(v)) {
            return 0;
        }
        return Math.max(0, Math.min(9, 3 - (int) Math.floor(Math.log10(v))));
    }

    /** The fields one by one, in the dialog's order; the form supplies the values. */
    interface Form {
        void heading(String text);

        String choice(String label, String[] items, String initial);

        double number(String label, double initial, int digits, String units);

        /** The text of the number just read, as typed or given; null when there is none. */
        String typedText();

        boolean flag(String label, boolean initial);
    }

    /** Walks the fields through the form, starting from these settings; returns the result. */
    DrovelSettings through(Form form) {
        DrovelSettings s = copy();
        String op = form.choice(OPERATION, Operation.labels(), operation.label);
        s.operation = Operation.withLabel(op);
        if (s.operation == null) {
            s.operation = operation;
            s.unknownChoice = "\"" + op + "\" is not an operation of the Drovel Filter.";
        }
        s.brightnessThreshold = number(form, s, BRIGHTNESS, brightnessThreshold,
                floatImage ? digits(brightnessThreshold) : 0,
                floatImage ? "(image units)" : "grey levels");
        if (floatImage) {
            String range = form.choice(FLOAT_RANGE, new String[] {DATA_RANGE, DISPLAY_RANGE},
                    floatRange);
            if (range.equals(DATA_RANGE) || range.equals(DISPLAY_RANGE)) {
                s.floatRange = range;
            } else if (s.unknownChoice == null) {
                s.unknownChoice = "\"" + range + "\" is not a float range (" + DATA_RANGE
                        + " or " + DISPLAY_RANGE + ").";
            }
        }
        form.heading("Smoothing");
        s.distanceThreshold = number(form, s, DISTANCE, distanceThreshold, 2,
                "pixels" + (isCalibrated() ? ", or " + unit + " when scaled" : ""));
        s.scaled = form.flag(SCALED + " (" + unit + ")", scaled);
        s.perAxis = form.flag(PER_AXIS, perAxis);
        s.xDistance = number(form, s, X_DISTANCE, xDistance, 2, "pixels");
        s.yDistance = number(form, s, Y_DISTANCE, yDistance, 2, "pixels");
        s.zDistance = number(form, s, Z_DISTANCE, zDistance, 2, "pixels (volume only)");
        s.flat = form.flag(FLAT, flat);
        s.excludeCentre = form.flag(EXCLUDE, excludeCentre);
        form.heading("Edges");
        String mask = form.choice(EDGE_MASK, new String[] {LARGE_MASK, SMALL_MASK}, edgeMask);
        if (mask.equals(LARGE_MASK) || mask.equals(SMALL_MASK)) {
            s.edgeMask = mask;
        } else if (s.unknownChoice == null) {
            s.unknownChoice = "\"" + mask + "\" is not an edge mask (" + LARGE_MASK + " or "
                    + SMALL_MASK + ").";
        }
        s.thin = form.flag(THIN, thin);
        s.geometricThreshold = number(form, s, GEOMETRIC, geometricThreshold, 0,
                "(37-pixel mask; full area " + Limits.GEOMETRIC_MAX + ")");
        s.whiteRings = form.flag(RINGS, whiteRings);
        return s;
    }

    private static double number(Form form, DrovelSettings s, String label, double initial,
            int digits, String units) {
        double v = form.number(label, initial, digits, units);
        String text = form.typedText();
        if (text != null) {
            s.typed.put(label, text.trim());
        }
        return v;
    }

    boolean isCalibrated() {
        return !(unit.equals("pixel") || unit.equals("pixels") || unit.isEmpty())
                || pixelWidth != 1 || pixelHeight != 1 || voxelDepth != 1;
    }

    /**
     * The distance thresholds along x, y and z that the library gets, in
     * pixels: the one threshold on every axis; in scaled units divided by
     * the pixel width, height and voxel depth; or the X, Y and Z distances.
     */
    float[] axisThresholds() {
        if (perAxis) {
            return new float[] {(float) xDistance, (float) yDistance, (float) zDistance};
        }
        if (scaled) {
            return new float[] {(float) (distanceThreshold / pixelWidth),
                    (float) (distanceThreshold / pixelHeight),
                    (float) (distanceThreshold / voxelDepth)};
        }
        float dt = (float) distanceThreshold;
        return new float[] {dt, dt, dt};
    }

    /** The labels of the fields this operation reads, for the dialog to enable. */
    Set<String> usedFields() {
        Set<String> used = new LinkedHashSet<>();
        used.add(OPERATION);
        used.add(BRIGHTNESS);
        if (floatImage) {
            used.add(FLOAT_RANGE);
        }
        if (operation.smooths()) {
            used.add(FLAT);
            used.add(EXCLUDE);
            if (!flat) {
                used.add(PER_AXIS);
                if (perAxis) {
                    used.add(X_DISTANCE);
                    used.add(Y_DISTANCE);
                    if (operation == Operation.SMOOTH_VOLUME) {
                        used.add(Z_DISTANCE);
                    }
                } else {
                    used.add(DISTANCE);
                    if (isCalibrated()) {
                        used.add(SCALED);  // otherwise a unit is a pixel anyway
                    }
                }
            }
        } else {
            used.add(EDGE_MASK);
            if (!smallEdgeMask()) {
                used.add(GEOMETRIC);
            }
            if (operation == Operation.DETECT_EDGES) {
                used.add(THIN);
                used.add(RINGS);
            }
        }
        return used;
    }

    boolean smallEdgeMask() {
        return edgeMask.equals(SMALL_MASK);
    }

    /** The drawing mode of the edge native: 0 draws white rings. */
    int drawingMode() {
        return whiteRings ? 0 : 1;
    }

    /** A setting the library could not run with: the fields at fault and why. */
    static final class Problem {
        final List<String> fields = new ArrayList<>();
        final String message;

        Problem(String message, String... fields) {
            this.message = message;
            for (String f : fields) {
                this.fields.add(f);
            }
        }
    }

    /** The number fields' labels. */
    static final String[] NUMBER_LABELS =
            {BRIGHTNESS, DISTANCE, X_DISTANCE, Y_DISTANCE, Z_DISTANCE, GEOMETRIC};

    /** These settings with the one number field `label` as it is in `from`. */
    DrovelSettings withNumberFrom(String label, DrovelSettings from) {
        List<Problem> one = new ArrayList<>();
        one.add(new Problem("", label));
        DrovelSettings s = repaired(one, from);
        s.typed = new HashMap<>(typed);
        s.unknownChoice = unknownChoice;
        return s;
    }

    /** Whether the display range, rather than the data's, is what floats are quantised over. */
    boolean overDisplayRange() {
        return floatRange.equals(DISPLAY_RANGE);
    }

    /**
     * Everything that keeps the library from running with these settings on
     * an image of `bits` (8, 16, or 32 for floats) bits. Only the fields the operation reads
     * are checked, each against the library's rule.
     */
    List<Problem> problems(int bits) {
        List<Problem> all = new ArrayList<>();
        if (unknownChoice != null) {
            all.add(new Problem(unknownChoice, OPERATION));
        }
        int leastBrightness = Limits.BRIGHTNESS_MIN;
        int mostBrightness = bits == 32 ? 0 : DrovelFilter3D.drovel_bt_max(bits);
        if (bits == 32) {
            // In the image's units; it becomes 16-bit levels over the range of each run.
            if (!(brightnessThreshold > 0) || Double.isInfinite(brightnessThreshold)) {
                all.add(new Problem("The brightness threshold must be a number above 0 in the"
                        + " image's units (got " + got(BRIGHTNESS, brightnessThreshold) + ").",
                        BRIGHTNESS));
            }
        } else if (!isWhole(brightnessThreshold) || brightnessThreshold < leastBrightness) {
            all.add(new Problem("The brightness threshold must be a whole number of at least "
                    + leastBrightness + " (got " + got(BRIGHTNESS, brightnessThreshold)
                    + "): at 0 no two grey levels count as similar.", BRIGHTNESS));
        } else if (brightnessThreshold > mostBrightness) {
            all.add(new Problem("The brightness threshold must be a whole number from "
                    + leastBrightness + " to " + mostBrightness + " for a " + bits
                    + "-bit image (got " + got(BRIGHTNESS, brightnessThreshold) + ").",
                    BRIGHTNESS));
        }
        if (operation.smooths() && !flat) {
            Problem p = distanceProblem();
            if (p != null) {
                all.add(p);
            }
        }
        if (!operation.smooths() && !smallEdgeMask()) {
            if (!isWhole(geometricThreshold) || geometricThreshold < Limits.GEOMETRIC_MIN
                    || geometricThreshold > Limits.GEOMETRIC_MAX) {
                all.add(new Problem("The geometric threshold must be a whole number from "
                        + Limits.GEOMETRIC_MIN + " to " + Limits.GEOMETRIC_MAX
                        + ", the area of the whole 37-pixel mask (got "
                        + got(GEOMETRIC, geometricThreshold) + ").", GEOMETRIC));
            }
        }
        return all;
    }

    /** The distance thresholds in pixels, each above 0 and below the library's limit. */
    private Problem distanceProblem() {
        boolean volume = operation == Operation.SMOOTH_VOLUME;
        int axes = volume ? 3 : 2;
        double limit = volume ? Limits.VOLUME_DISTANCE : Limits.SLICE_DISTANCE;
        String range = "above 0 and below " + shown(limit) + (volume ? " for a volume" : "");
        if (perAxis) {
            String[] labels = {X_DISTANCE, Y_DISTANCE, Z_DISTANCE};
            double[] values = {xDistance, yDistance, zDistance};
            for (int axis = 0; axis < axes; axis++) {
                if (!fits((float) values[axis], limit)) {
                    return new Problem("The " + "XYZ".charAt(axis)
                            + " distance must be a number of pixels " + range + " (got "
                            + got(labels[axis], values[axis]) + ").", labels[axis]);
                }
            }
            return null;
        }
        if (!scaled) {
            if (fits((float) distanceThreshold, limit)) {
                return null;
            }
            return new Problem("The distance threshold must be a number " + range + " (got "
                    + got(DISTANCE, distanceThreshold) + ").", DISTANCE);
        }
        if (!(distanceThreshold > 0)) {
            return new Problem("The distance threshold must be a number above 0 (got "
                    + got(DISTANCE, distanceThreshold) + ").", DISTANCE);
        }
        float[] dt = axisThresholds();
        for (int axis = 0; axis < axes; axis++) {
            if (!fits(dt[axis], limit)) {
                return new Problem("The distance threshold of " + got(DISTANCE, distanceThreshold)
                        + " " + unit + " is " + shown(dt[axis]) + " pixels along "
                        + "xyz".charAt(axis) + ", and must be " + range + " in pixels.",
                        DISTANCE);
            }
        }
        return null;
    }

    /** The library's rule on a distance threshold; false for NaN too. */
    private static boolean fits(float dt, double limit) {
        return dt > 0 && dt < limit;
    }

    /**
     * What the user gave for a number field: the text as typed (in quotes
     * when it is no number), else the value.
     */
    private String got(String label, double value) {
        String text = typed.get(label);
        if (text == null) {
            return shown(value);
        }
        return Double.isNaN(value) ? "\"" + text + "\"" : text;
    }

    /**
     * These settings with every field named in the problems reset to its
     * value in `good`, the last settings that were accepted.
     */
    DrovelSettings repaired(List<Problem> problems, DrovelSettings good) {
        DrovelSettings s = copy();
        s.unknownChoice = null;
        s.typed.clear();
        for (Problem p : problems) {
            for (String field : p.fields) {
                switch (field) {
                    case OPERATION:
                        s.operation = good.operation;
                        break;
                    case BRIGHTNESS:
                        s.brightnessThreshold = good.brightnessThreshold;
                        break;
                    case DISTANCE:
                        s.distanceThreshold = good.distanceThreshold;
                        break;
                    case X_DISTANCE:
                        s.xDistance = good.xDistance;
                        break;
                    case Y_DISTANCE:
                        s.yDistance = good.yDistance;
                        break;
                    case Z_DISTANCE:
                        s.zDistance = good.zDistance;
                        break;
                    case GEOMETRIC:
                        s.geometricThreshold = good.geometricThreshold;
                        break;
                    default:
                        throw new IllegalStateException(field);
                }
            }
        }
        return s;
    }

    private static String shown(float v) {
        return isWhole(v) ? Long.toString((long) v) : Float.toString(v);
    }

    private static String shown(double v) {
        return isWhole(v) ? Long.toString((long) v) : Double.toString(v);
    }

    private static boolean isWhole(double v) {
        return v == Math.rint(v) && Math.abs(v) <= Integer.MAX_VALUE;
    }

    DrovelSettings copy() {
        DrovelSettings s = new DrovelSettings();
        s.operation = operation;
        s.distanceThreshold = distanceThreshold;
        s.scaled = scaled;
        s.perAxis = perAxis;
        s.xDistance = xDistance;
        s.yDistance = yDistance;
        s.zDistance = zDistance;
        s.brightnessThreshold = brightnessThreshold;
        s.flat = flat;
        s.excludeCentre = excludeCentre;
        s.edgeMask = edgeMask;
        s.thin = thin;
        s.geometricThreshold = geometricThreshold;
        s.whiteRings = whiteRings;
        s.floatImage = floatImage;
        s.floatRange = floatRange;
        s.unknownChoice = unknownChoice;
        s.typed = new HashMap<>(typed);
        s.pixelWidth = pixelWidth;
        s.pixelHeight = pixelHeight;
        s.voxelDepth = voxelDepth;
        s.unit = unit;
        return s;
    }
}
