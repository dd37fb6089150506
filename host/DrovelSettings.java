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

    /** Area of the whole 37-pixel mask: 37 pixels of similarity 100. */
    static final int FULL_LARGE_MASK_AREA = 3700;
    /**
     * The distance thresholds below which the library's window fits its
     * counters (at most 2^31 - 1 entries): a slice's window is square, a
     * volume's a cube.
     */
    static final double SLICE_DISTANCE_LIMIT = 11584.5;
    static final double VOLUME_DISTANCE_LIMIT = 322;

    // Labels; the part before the first blank is the macro key.
    static final String OPERATION = "Operation";
    static final String DISTANCE = "Distance_threshold";
    static final String BRIGHTNESS = "Brightness_threshold";
    static final String FLAT = "Flat_3x3 mask (the distance threshold is then not used)";
    static final String EXCLUDE = "Leave_out_centre (median where too little is similar)";
    static final String EDGE_MASK = "Edge_mask";
    static final String THIN = "Thin_edges";
    static final String GEOMETRIC = "Geometric_threshold";
    static final String RINGS = "White_rings around the edges";

    Operation operation = Operation.SMOOTH_SLICES;
    double distanceThreshold = 4;
    double brightnessThreshold = BRIGHTNESS_DEFAULT;
    boolean flat = false;
    boolean excludeCentre = false;
    String edgeMask = LARGE_MASK;
    boolean thin = true;
    /** Three quarters of the full area of the 37-pixel mask. */
    double geometricThreshold = 2775;
    boolean whiteRings = true;
    /** Set when a macro names a choice that does not exist. */
    String unknownChoice;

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

    /** The fields one by one, in the dialog's order; the form supplies the values. */
    interface Form {
        void heading(String text);

        String choice(String label, String[] items, String initial);

        double number(String label, double initial, int digits, String units);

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
        s.brightnessThreshold = form.number(BRIGHTNESS, brightnessThreshold, 0, "grey levels");
        form.heading("Smoothing");
        s.distanceThreshold = form.number(DISTANCE, distanceThreshold, 2, "pixels");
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
        s.geometricThreshold = form.number(GEOMETRIC, geometricThreshold, 0,
                "(37-pixel mask; full area " + FULL_LARGE_MASK_AREA + ")");
        s.whiteRings = form.flag(RINGS, whiteRings);
        return s;
    }

    boolean smallEdgeMask() {
        return edgeMask.equals(SMALL_MASK);
    }

    /** The drawing mode of the edge native: 0 draws white rings. */
    int drawingMode() {
        return whiteRings ? 0 : 1;
    }

    /**
     * Why the library could not run with these settings, or null. Only the
     * fields the operation reads are checked. The brightness threshold may
     * be at most maxBrightness: 65535 for a 16-bit image, whose table covers
     * no larger differences; unbounded for 8-bit, as ever.
     */
    String problem(double maxBrightness) {
        if (unknownChoice != null) {
            return unknownChoice;
        }
        if (!isWhole(brightnessThreshold) || brightnessThreshold < 1) {
            return "The brightness threshold must be a whole number of at least 1 (got "
                    + shown(brightnessThreshold) + "): at 0 no two grey levels count as similar.";
        }
        if (brightnessThreshold > maxBrightness) {
            return "The brightness threshold must be a whole number from 1 to "
                    + shown(maxBrightness) + " for a 16-bit image (got "
                    + shown(brightnessThreshold) + ").";
        }
        if (operation.smooths() && !flat) {
            float dt = (float) distanceThreshold;
            double limit = operation == Operation.SMOOTH_VOLUME
                    ? VOLUME_DISTANCE_LIMIT : SLICE_DISTANCE_LIMIT;
            if (!(dt > 0) || !(dt < limit)) {
                return "The distance threshold must be a number above 0 and below "
                        + shown(limit) + (operation == Operation.SMOOTH_VOLUME
                                ? " for a volume" : "")
                        + " (got " + shown(distanceThreshold) + ").";
            }
        }
        if (!operation.smooths() && !smallEdgeMask()) {
            if (!isWhole(geometricThreshold) || geometricThreshold < 1
                    || geometricThreshold > FULL_LARGE_MASK_AREA) {
                return "The geometric threshold must be a whole number from 1 to "
                        + FULL_LARGE_MASK_AREA + ", the area of the whole 37-pixel mask (got "
                        + shown(geometricThreshold) + ").";
            }
        }
        return null;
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
        s.brightnessThreshold = brightnessThreshold;
        s.flat = flat;
        s.excludeCentre = excludeCentre;
        s.edgeMask = edgeMask;
        s.thin = thin;
        s.geometricThreshold = geometricThreshold;
        s.whiteRings = whiteRings;
        s.unknownChoice = unknownChoice;
        return s;
    }
}
