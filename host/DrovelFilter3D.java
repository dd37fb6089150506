import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Macro;
import ij.Prefs;
import ij.gui.DialogListener;
import ij.gui.GenericDialog;
import ij.macro.Interpreter;
import ij.measure.Calibration;
import ij.plugin.frame.Recorder;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.AWTEvent;
import java.awt.Component;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.awt.event.ItemEvent;
import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URL;
import java.net.URLConnection;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CancellationException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import java.util.jar.Attributes;
import java.util.jar.Manifest;

/**
 * The Drovel Filter for ImageJ: structure-preserving smoothing of 8-bit,
 * 16-bit and 32-bit greyscale and RGB images, stacks and volumes, and edge
 * detection, by the drovel native library (32-bit images through its 16-bit
 * natives, RGB channel by channel); and the host class whose static natives
 * that library implements.
 *
 * <p>Images are byte arrays (8-bit) or short arrays (unsigned 16-bit, the
 * natives ending in _u16), x fastest, then rows, then slices; the natives
 * work in place. The library reports progress of the smoothing through
 * {@link #setProgress}, which drives ImageJ's progress bar during a run of
 * the plugin and hands every report to the listener set with
 * {@link #setProgressListener}. A smoothing call can be stopped part way,
 * within a slice too, and an edge call within its image: by Esc during a
 * run of the plugin, and from Java through {@link #setStopRequest}.
 */
public class DrovelFilter3D implements ExtendedPlugInFilter, DialogListener {
    static final String TITLE = "Drovel Filter";

    private static final String LIBRARY = "drovel";
    /**
     * Shared libraries the native library needs that a user's machine may
     * lack; the jar carries them beside it and they are loaded first, so
     * that the dynamic linker finds them by name already in the process.
     * None: the jar's copy of the library has Highway and the C++ run time
     * linked in.
     */
    private static final String[] BUNDLED_DEPENDENCIES = {};
    /** Where the native library was loaded from, or null when it could not be. */
    private static String librarySource;
    private static String loadFailure;

    static {
        loadNativeLibrary();
    }

    /** Receives the library's progress reports. */
    public interface ProgressListener {
        void progress(int current, int maximum);
    }

    private static volatile ProgressListener listener;

    /**
     * Sets the listener of progress reports; null drops them. Each report
     * comes on the thread that called the native, so while the plugin runs
     * a stack's slices on ImageJ's threads, from several threads at once.
     */
    public static void setProgressListener(ProgressListener l) {
        listener = l;
    }

    /** Called by the library: after each slice in 2D, before each slice in 3D. */
    static void setProgress(int current, int maximum) {
        ProgressListener l = listener;
        if (l != null) {
            l.progress(current, maximum);
        }
        DrovelProgress.report(current, maximum);
    }

    private static final ThreadLocal<BooleanSupplier> STOP_REQUEST = new ThreadLocal<>();

    /**
     * Lets the smoothing calls (the natives drovel_smoothing2d* and
     * drovel_smoothing3d*) and the edge calls (drovel_edges*) that this
     * thread makes be stopped: while one runs, the library asks
     * {@code request} whether to stop, after each progress report and,
     * between reports, about every 10 ms of work, also within a slice; an
     * edge call, which reports nothing, before its image and about every
     * 10 ms within it until it writes its result. When it returns true the
     * call stops, leaves the array exactly as it was, and throws
     * {@link CancellationException}; when it throws, the call stops the same
     * way and throws that exception. It is asked on this thread, so it can
     * read a flag that another thread sets, or be
     * {@code Thread.currentThread()::isInterrupted}; it never reaches
     * setProgress or the progress listener. null, the default, removes it.
     */
    public static void setStopRequest(BooleanSupplier request) {
        if (request == null) {
            STOP_REQUEST.remove();
        } else {
            STOP_REQUEST.set(request);
        }
    }

    /**
     * Asked by the library during a smoothing or edge call, on the calling
     * thread: whether to stop it. The thread's stop request, then Esc during
     * a run of the plugin.
     */
    static boolean stopRequested() {
        BooleanSupplier request = STOP_REQUEST.get();
        return (request != null && request.getAsBoolean()) || DrovelProgress.stopRequested();
    }

    /** Smooths z_size slices of x_size * y_size pixels, each by itself. */
    public static native void drovel_smoothing2d(boolean three_by_three, byte[] image, float dt,
            int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    /** Smooths an x_size * y_size * z_size volume with a 3D mask. */
    public static native void drovel_smoothing3d(boolean three_by_three, byte[] image, float dt,
            int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    /** Draws edges into the image, or writes the edge strength when principle is set. */
    public static native void drovel_edges(boolean three_by_three, byte[] image, boolean principle,
            boolean thin, int max_no, int bt, int x_size, int y_size, int drawing_mode);

    /**
     * drovel_smoothing2d on {@code threads} threads (0: as many as pay off, up to one per
     * core): the same result and the same progress reports, from the calling thread.
     */
    public static native void drovel_smoothing2d_threaded(boolean three_by_three, byte[] image,
            float dt, int bt, int x_size, int y_size, int z_size, boolean exclude_centre,
            int threads);

    /** drovel_smoothing3d on {@code threads} threads, as drovel_smoothing2d_threaded. */
    public static native void drovel_smoothing3d_threaded(boolean three_by_three, byte[] image,
            float dt, int bt, int x_size, int y_size, int z_size, boolean exclude_centre,
            int threads);

    /** drovel_edges with its response and localisation on {@code threads} threads. */
    public static native void drovel_edges_threaded(boolean three_by_three, byte[] image,
            boolean principle, boolean thin, int max_no, int bt, int x_size, int y_size,
            int drawing_mode, int threads);

    /**
     * drovel_smoothing2d over unsigned 16-bit samples (a short is read as 0..65535, as ImageJ's
     * ShortProcessor reads it); bt is in those grey levels, 1 to 65535. The natives over
     * short[] have names of their own: an overload would share the byte native's JNI name.
     */
    public static native void drovel_smoothing2d_u16(boolean three_by_three, short[] image,
            float dt, int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    /** drovel_smoothing3d over unsigned 16-bit samples, as drovel_smoothing2d_u16. */
    public static native void drovel_smoothing3d_u16(boolean three_by_three, short[] image,
            float dt, int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    /**
     * drovel_edges over unsigned 16-bit samples: edges black (0) in a white (65535, written
     * as the short -1) ring, or the edge strength rescaled to 0..65535.
     */
    public static native void drovel_edges_u16(boolean three_by_three, short[] image,
            boolean principle, boolean thin, int max_no, int bt, int x_size, int y_size,
            int drawing_mode);

    /** drovel_smoothing2d_threaded over unsigned 16-bit samples. */
    public static native void drovel_smoothing2d_threaded_u16(boolean three_by_three,
            short[] image, float dt, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /** drovel_smoothing3d_threaded over unsigned 16-bit samples. */
    public static native void drovel_smoothing3d_threaded_u16(boolean three_by_three,
            short[] image, float dt, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /** drovel_edges_threaded over unsigned 16-bit samples. */
    public static native void drovel_edges_threaded_u16(boolean three_by_three, short[] image,
            boolean principle, boolean thin, int max_no, int bt, int x_size, int y_size,
            int drawing_mode, int threads);

    /**
     * Smooths z_size slices, each by itself, with a distance threshold of its own along x
     * (dt_x) and y (dt_y), for pixels that are not square; on {@code threads} threads (1: the
     * calling thread alone, 0: as many as pay off). Checks, progress and failures as
     * drovel_smoothing2d_threaded.
     */
    public static native void drovel_smoothing2d_axes(boolean three_by_three, byte[] image,
            float dt_x, float dt_y, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /**
     * Smooths a volume with a distance threshold of its own along each axis, for voxels that
     * are not cubes; as drovel_smoothing3d_threaded otherwise. The half-extents trunc(2 dt) + 1
     * must give a window of at most 2^31 - 1 voxels.
     */
    public static native void drovel_smoothing3d_axes(boolean three_by_three, byte[] image,
            float dt_x, float dt_y, float dt_z, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /** drovel_smoothing2d_axes over unsigned 16-bit samples. */
    public static native void drovel_smoothing2d_axes_u16(boolean three_by_three, short[] image,
            float dt_x, float dt_y, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /** drovel_smoothing3d_axes over unsigned 16-bit samples. */
    public static native void drovel_smoothing3d_axes_u16(boolean three_by_three, short[] image,
            float dt_x, float dt_y, float dt_z, int bt, int x_size, int y_size, int z_size,
            boolean exclude_centre, int threads);

    /** The version of the library that is running, e.g. "0.3.0". */
    static native String drovel_version_string();

    /** Distance thresholds of the slice smoothing are above 0 and below this, on each axis. */
    static native float drovel_slice_dt_limit();

    /** Distance thresholds of the volume smoothing are above 0 and below this, on each axis. */
    static native float drovel_volume_dt_limit();

    /** The least brightness threshold. */
    static native int drovel_bt_min();

    /** The largest brightness threshold for samples of 8 or 16 bits (0 for other bits). */
    static native int drovel_bt_max(int bits);

    /** The least geometric threshold. */
    static native int drovel_max_no_min();

    /** The largest geometric threshold: the area of the whole 37-pixel mask. */
    static native int drovel_max_no_max();

    /** The usual geometric threshold, three quarters of the whole area. */
    static native int drovel_max_no_default();

    /** How far the Gaussian mask of a distance threshold reaches each way; -1 for none. */
    static native int drovel_half_extent(float dt);

    // The settings of the last run from the dialog, offered again by the next;
    // the brightness thresholds of 16-bit and 32-bit images are kept apart
    // (null until one is chosen), as their grey levels and units are not alike.
    // Made by the first dialog: the defaults come from the library, which may
    // have failed to load.
    private static DrovelSettings remembered;
    private static Double remembered16BitBrightness;
    private static Double remembered32BitBrightness;

    /** The image types the plugin takes. */
    private static final int TYPES = DOES_8G | DOES_16 | DOES_32 | DOES_RGB;

    private ImagePlus imp;
    /** What run() applies: during the dialog the preview's settings, null while invalid. */
    private volatile DrovelSettings settings;
    /** Set while the dialog is open: run() is then ImageJ's preview of the current slice. */
    private volatile boolean previewing;
    private volatile boolean failed;
    private int passes = 1;
    /** Slices finished in this run, for one progress bar over slices done in parallel. */
    private int slicesDone;
    /** More than one slice in this run: each on an ImageJ thread, with one library thread. */
    private boolean sliceParallel;
    /**
     * A stack run keeps each slice's original until the run ends, so that a
     * cancel leaves the whole stack unchanged, as a volume run does; only
     * when memory allows (else the cancel says which slices were done).
     */
    private boolean keepOriginals;
    /** Pairs {slice pixels, their original} of the slices finished in this run. */
    private final List<Object[]> originals = new ArrayList<>();
    /** Volumes finished (written back) in this volume run. */
    private int volumesDone;
    private int volumeParts = 1;

    // The dialog being shown: its fields, the settings it started from, and what was read last.
    private Map<String, List<Component>> dialogFields;
    private DrovelSettings dialogStart;
    private DrovelSettings dialogRead;
    /** Each field's last value that was accepted while the dialog was open. */
    private DrovelSettings dialogGood;
    private boolean dialogReadOnOk;
    private ij.gui.MultiLineLabel dialogNote;
    private java.awt.Checkbox previewBox;
    /** Preview was on when the last dialog closed: a dialog that opens again has it on too. */
    private boolean previewWasOn;
    /** Counts the dialog's changes: a preview of an older count is stale and stops. */
    private final AtomicInteger generation = new AtomicInteger();
    /** Where a preview waits while the dialog holds an invalid value. */
    private final Object previewGate = new Object();
    /** The message of the invalid value the dialog holds, or null. */
    private volatile String staleReason;
    /** What kind of samples the image has. */
    private DrovelSamples.Kind kind = DrovelSamples.Kind.GRAY8;
    /** A 32-bit image's display range when the dialog opened: quantised over, if asked. */
    private double[] displayRange;
    /** A 32-bit image's finite range over the whole stack, for the dialog. */
    private double[] stackRange;

    @Override
    public int setup(String arg, ImagePlus imp) {
        if ("about".equals(arg)) {
            showAbout();
            return DONE;
        }
        if (loadFailure != null) {
            refuse("The native library of the Drovel Filter could not be loaded:\n"
                    + loadFailure);
            return DONE;
        }
        this.imp = imp;
        String refusal = imp == null ? null : typeProblem(imp);
        if (refusal != null) {
            refuse(refusal);
            return DONE;
        }
        // Masking already for the preview, which runs with these flags.
        return TYPES | SUPPORTS_MASKING;
    }

    /** Why the image's type cannot be processed, with what to convert it to; or null. */
    static String typeProblem(ImagePlus imp) {
        if (imp.getType() != ImagePlus.COLOR_256) {
            return null;
        }
        return "The Drovel Filter works on greyscale (8-bit, 16-bit and 32-bit) and RGB images;"
                + " this one is 8-bit with a colour table.\nConvert it with Image > Type > 8-bit"
                + " (or RGB Color) first.";
    }

    @Override
    public int showDialog(ImagePlus imp, String command, PlugInFilterRunner pfr) {
        String options = Macro.getOptions();
        kind = DrovelSamples.kind(imp);
        boolean wide = kind == DrovelSamples.Kind.GRAY16;
        boolean floats = kind == DrovelSamples.Kind.FLOAT;
        if (remembered == null) {
            remembered = new DrovelSettings();
        }
        DrovelSettings initial = (options == null ? remembered : new DrovelSettings()).copy();
        initial.floatImage = floats;
        if (wide) {
            initial.brightnessThreshold = options == null && remembered16BitBrightness != null
                    ? remembered16BitBrightness
                    : DrovelSettings.brightnessDefault16(DrovelPixels.range16(imp));
        } else if (floats) {
            displayRange = new double[] {imp.getDisplayRangeMin(), imp.getDisplayRangeMax()};
            stackRange = floatStackRange(imp);
            initial.brightnessThreshold = options == null && remembered32BitBrightness != null
                    ? remembered32BitBrightness
                    : DrovelSettings.brightnessDefaultFloat(stackRange);
        }
        Calibration cal = imp.getCalibration();
        initial.pixelWidth = cal.pixelWidth;
        initial.pixelHeight = cal.pixelHeight;
        initial.voxelDepth = cal.pixelDepth;
        initial.unit = cal.getUnit();
        // GenericDialog cannot be made in a headless JVM, not even to read
        // macro options; and a macro cannot be asked again.
        boolean interactive = !GraphicsEnvironment.isHeadless() && options == null;
        dialogGood = initial;
        DrovelSettings s;
        while (true) {
            s = GraphicsEnvironment.isHeadless() ? DrovelForms.fromOptions(options, initial)
                    : askOnce(initial, pfr);
            if (s == null) {
                return DONE;
            }
            List<DrovelSettings.Problem> problems = s.problems(kind.bits());
            if (problems.isEmpty()) {
                break;
            }
            if (!interactive) {
                refuse(problems.get(0).message);
                return DONE;
            }
            // Ask again with the user's other entries, the faulty ones as they last were good.
            StringBuilder message = new StringBuilder();
            for (DrovelSettings.Problem p : problems) {
                message.append(p.message).append('\n');
            }
            IJ.error(TITLE, message + "\nThe dialog opens again with the last accepted value.");
            initial = s.repaired(problems, dialogGood);
            // The recorder would take the next dialog's fields for duplicates of these.
            Recorder.resetCommandOptions();
        }
        String problem = s.operation == DrovelSettings.Operation.SMOOTH_VOLUME
                ? volumeProblem(imp) : null;
        if (problem != null) {
            refuse(problem);
            return DONE;
        }
        if (options == null) {
            double eightBit = remembered.brightnessThreshold;
            remembered = s.copy();
            remembered.typed.clear();
            if (wide || floats) {
                remembered.brightnessThreshold = eightBit;
                if (wide) {
                    remembered16BitBrightness = s.brightnessThreshold;
                } else {
                    remembered32BitBrightness = s.brightnessThreshold;
                }
            }
        }
        settings = s;
        if (s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
            // One run changes every slice; ImageJ's undo keeps one slice.
            return imp.getStackSize() > 1 ? TYPES | NO_UNDO : TYPES;
        }
        int flags = TYPES | SUPPORTS_MASKING;
        if (imp.getStackSize() == 1) {
            return flags;
        }
        if (GraphicsEnvironment.isHeadless() && options == null) {
            flags |= DOES_STACKS;  // nobody to ask
        } else {
            flags = IJ.setupDialog(imp, flags);
        }
        // Slices are independent: ImageJ hands them to its threads, as its own filters.
        return (flags & DOES_STACKS) != 0 ? flags | PARALLELIZE_STACKS : flags;
    }

    /** Shows the dialog once, with the preview; null when it is cancelled. */
    private DrovelSettings askOnce(DrovelSettings initial, PlugInFilterRunner pfr) {
        GenericDialog gd = new GenericDialog(TITLE);
        dialogStart = initial;
        dialogRead = null;
        dialogReadOnOk = false;
        dialogFields = DrovelForms.addFields(gd, initial);
        gd.addPreviewCheckbox(pfr);
        previewBox = gd.getPreviewCheckbox();
        dialogNote = DrovelForms.addNote(gd, note(initial, initial.problems(kind.bits())));
        gd.addDialogListener(this);
        DrovelForms.enable(dialogFields, initial);
        settings = null;
        staleReason = null;
        previewing = true;
        if (previewWasOn && previewBox != null) {
            // As a click once the dialog shows: ImageJ starts its preview on the change.
            java.awt.Checkbox box = previewBox;
            box.setState(true);
            java.awt.EventQueue.invokeLater(() -> gd.itemStateChanged(new ItemEvent(box,
                    ItemEvent.ITEM_STATE_CHANGED, box, ItemEvent.SELECTED)));
        }
        gd.showDialog();
        previewWasOn = previewBox != null && previewBox.getState();
        previewing = false;
        synchronized (previewGate) {
            previewGate.notifyAll();
        }
        if (gd.wasCanceled()) {
            return null;
        }
        // ImageJ reads the fields through dialogItemChanged when OK is pressed; if not, here.
        return dialogReadOnOk ? dialogRead : DrovelForms.read(gd, initial);
    }

    /**
     * Reads the fields as they change: enables those the operation uses,
     * says in the dialog what they mean in pixels, and hands valid settings
     * to the preview; a preview under way is then stale and stops. Invalid
     * values keep OK enabled, so that pressing it says what is wrong;
     * meanwhile the status line and the dialog say why the preview is not
     * updated.
     */
    @Override
    public boolean dialogItemChanged(GenericDialog gd, AWTEvent e) {
        if (e != null) {
            // OK (no event) changes nothing: a preview under way stays good for the run.
            generation.incrementAndGet();
        }
        DrovelSettings s = DrovelForms.read(gd, dialogStart);
        dialogRead = s;
        dialogReadOnOk = e == null;
        DrovelForms.enable(dialogFields, s);
        List<DrovelSettings.Problem> problems = s.problems(kind.bits());
        DrovelSettings good = s.repaired(problems, dialogGood);
        // A value counts as accepted once the user has gone on to another
        // field (or OK): while a number is typed, its prefixes ("1" of
        // "1,5x") are not values anyone chose.
        String typing = e == null ? null : numberLabelOf(e.getSource());
        dialogGood = typing == null ? good : good.withNumberFrom(typing, dialogGood);
        DrovelForms.showNote(dialogNote, note(s, problems));
        if (problems.isEmpty()) {
            staleReason = null;
            settings = s;
            synchronized (previewGate) {
                previewGate.notifyAll();
            }
        } else {
            settings = null;
            staleReason = TITLE + ": " + problems.get(0).message.replace('\n', ' ');
            if (e != null) {
                IJ.showStatus(staleReason);
            }
        }
        return true;
    }

    /** The label of the number field that `source` is, or null. */
    private String numberLabelOf(Object source) {
        for (String label : DrovelSettings.NUMBER_LABELS) {
            List<Component> parts = dialogFields.get(Macro.trimKey(label));
            if (parts != null && parts.contains(source)) {
                return label;
            }
        }
        return null;
    }

    /**
     * The dialog's note: why the preview is not updated; or the distances in
     * pixels on each axis, the window's size and a warning when it makes the
     * run long; for a 32-bit image, the range and the threshold in levels.
     */
    private String note(DrovelSettings s, List<DrovelSettings.Problem> problems) {
        if (!problems.isEmpty()) {
            return wrap("Preview not updated: " + problems.get(0).message.replace('\n', ' '));
        }
        if (imp == null) {
            return "";
        }
        List<String> lines = new ArrayList<>();
        boolean volume = s.operation == DrovelSettings.Operation.SMOOTH_VOLUME;
        int depth = new Layout(imp).depth;
        if (volume && depth < 2) {
            // Mirrored along z, its one slice is its own neighbour on each side.
            lines.add("A single image: smoothed as a volume of one slice, whose window");
            lines.add("along z sees the slice itself mirrored (unlike Smooth slice by slice).");
        } else if (s.operation.smooths()) {
            int axes = volume ? 3 : 2;
            float[] dt = s.axisThresholds();
            long window = 1;
            StringBuilder size = new StringBuilder();
            StringBuilder pixels = new StringBuilder();
            for (int axis = 0; axis < axes; axis++) {
                int reach = s.flat ? 1 : drovel_half_extent(dt[axis]);
                window *= 2L * reach + 1;
                size.append(axis > 0 ? " x " : "").append(2 * reach + 1);
                pixels.append(axis > 0 ? ", " : "").append("xyz".charAt(axis)).append(' ')
                        .append(shortNumber(dt[axis]));
            }
            String units = volume ? " voxels" : " pixels";
            lines.add(s.flat ? "Flat window of " + size + units
                    : "Distances in pixels: " + pixels + "; window " + size + units);
            long samples = (long) imp.getWidth() * imp.getHeight() * imp.getStackSize();
            // Each output sample weighs its whole window: beyond some 10^10
            // weights a run takes minutes on a common machine.
            if ((double) window * samples > 2e10) {
                lines.add("A large window (" + window + units + " for each of " + samples
                        + "): the run may take long; Esc stops it.");
            }
        }
        if (kind == DrovelSamples.Kind.FLOAT) {
            boolean display = s.overDisplayRange();
            double[] range = display ? DrovelSamples.span(displayRange[0], displayRange[1])
                    : DrovelSamples.span(stackRange[0], stackRange[1]);
            String span = shortNumber(range[0]) + " to " + shortNumber(range[1]);
            int levels = DrovelSamples.levels(s.brightnessThreshold, range,
                    DrovelSettings.Limits.BRIGHTNESS_MIN);
            if (display) {
                lines.add("16 bits over the display range " + span + ": threshold " + levels
                        + " levels");
            } else if (volume || imp.getStackSize() == 1) {
                lines.add("16 bits over the data's range " + span + ": threshold " + levels
                        + " levels");
            } else {
                lines.add("16 bits over each slice's range (the stack's: " + span
                        + ", threshold " + levels + " levels)");
            }
        }
        return String.join("\n", lines);
    }

    /** A distance to four significant digits, without trailing zeros. */
    private static String shortNumber(double v) {
        String text = new java.math.BigDecimal(v).round(new java.math.MathContext(4))
                .stripTrailingZeros().toPlainString();
        return text;
    }

    /** The text in lines of at most 72 characters, as many as the note has. */
    private static String wrap(String text) {
        StringBuilder out = new StringBuilder();
        int lines = 1;
        int column = 0;
        for (String word : text.split(" ")) {
            if (column > 0 && column + 1 + word.length() > 72) {
                if (lines == DrovelForms.NOTE_LINES) {
                    out.append(" ...");
                    break;
                }
                out.append('\n');
                lines++;
                column = 0;
            } else if (column > 0) {
                out.append(' ');
                column++;
            }
            out.append(word);
            column += word.length();
        }
        return out.toString();
    }

    @Override
    public void setNPasses(int nPasses) {
        passes = nPasses;
        slicesDone = 0;
        sliceParallel = nPasses > 1 && !previewing;
        originals.clear();
        keepOriginals = false;
        if (nPasses > 1 && !previewing) {
            // A copy of every slice: kept only when it leaves room for the run itself.
            int depth = imp.getBitDepth();
            long bytes = (long) imp.getWidth() * imp.getHeight() * nPasses
                    * (depth == 24 ? 4 : Math.max(1, depth / 8));
            keepOriginals = IJ.maxMemory() - IJ.currentMemory() > 3 * bytes;
        }
    }

    @Override
    public void run(ImageProcessor ip) {
        if (failed) {
            return;  // an earlier slice failed or was cancelled
        }
        boolean preview = previewing;
        if (preview && settings == null) {
            holdStalePreview();
            return;
        }
        Thread me = Thread.currentThread();
        while (true) {
            DrovelSettings s = settings;
            if (s == null) {
                return;  // the dialog holds an invalid value
            }
            int seen = generation.get();
            // A preview is stale once the dialog has changed: ImageJ
            // interrupts its thread, and the count has moved on.
            BooleanSupplier stop = preview
                    ? () -> me.isInterrupted() || generation.get() != seen
                    : () -> failed;
            try {
                if (s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
                    if (preview) {
                        previewVolumeSlice(s, ip, stop);
                    } else {
                        smoothVolumes(s, ip);
                    }
                } else {
                    processSlice(s, ip, preview, stop);
                }
                return;
            } catch (CancellationException e) {
                // The library left the call's array as it was; nothing was written back.
                if (preview && !IJ.escapePressed()) {
                    if (me.isInterrupted() || previewing == false) {
                        return;  // ImageJ starts the preview anew, or the dialog is gone
                    }
                    continue;  // stale: again with the dialog's present settings
                }
                if (preview) {
                    IJ.resetEscape();
                    IJ.showStatus(TITLE + " preview cancelled");
                } else {
                    cancel(s);
                }
                return;
            } catch (IllegalArgumentException e) {
                fail(preview, "The drovel library refused the call:\n" + e.getMessage());
            } catch (UnsatisfiedLinkError e) {
                fail(preview, "This drovel library lacks the operation \"" + s.operation.label
                        + "\":\n" + e.getMessage());
            } catch (OutOfMemoryError e) {
                // The library names what it could not allocate; the JVM's own
                // errors name nothing, and then ImageJ's generic message serves.
                if (e.getMessage() != null) {
                    fail(preview, "Not enough memory:\n" + e.getMessage());
                } else if (preview) {
                    IJ.showStatus(TITLE + " preview: not enough memory");
                } else if (firstFailure()) {
                    IJ.outOfMemory(TITLE);
                }
            } finally {
                DrovelProgress.endCall();
            }
            return;
        }
    }

    /**
     * While the dialog holds an invalid value the preview waits here, after
     * ImageJ has cleared the status line, so that the line says why, and the
     * Preview box says that what is shown is not up to date; a valid value,
     * ImageJ's interrupt or the dialog's end lets it go.
     */
    private void holdStalePreview() {
        Thread me = Thread.currentThread();
        String reason = staleReason;
        if (reason != null) {
            IJ.showStatus(reason);
        }
        java.awt.Checkbox box = previewBox;
        if (box != null) {
            java.awt.EventQueue.invokeLater(() -> box.setLabel("Preview (not updated)"));
        }
        synchronized (previewGate) {
            while (settings == null && previewing && !me.isInterrupted()) {
                try {
                    previewGate.wait();
                } catch (InterruptedException e) {
                    me.interrupt();  // ImageJ's preview loop reads it
                    return;
                }
            }
        }
    }

    /** A preview's failure goes to the status line; a run's to ImageJ's error dialog. */
    private void fail(boolean preview, String message) {
        if (preview) {
            IJ.showStatus(TITLE + " preview: " + message.replace('\n', ' '));
        } else if (firstFailure()) {
            refuse(message);
        }
    }

    /**
     * Marks the run failed: true for the first slice that fails, whose
     * message is the run's; the slices under way on ImageJ's other threads
     * then stop at their next report or poll. The slices finished before
     * get their originals back, when they were kept.
     */
    private synchronized boolean firstFailure() {
        boolean first = !failed;
        failed = true;
        for (Object[] kept : originals) {
            System.arraycopy(kept[1], 0, kept[0], 0, java.lang.reflect.Array.getLength(kept[1]));
        }
        originals.clear();
        return first;
    }


    /**
     * Ends the run after Esc: the slices finished get their originals back;
     * the run ends before Esc is forgotten, so that no slice under way goes
     * on; the status line then says what the run left.
     */
    private synchronized void cancel(DrovelSettings s) {
        boolean first = firstFailure();
        IJ.resetEscape();
        if (first) {
            IJ.showProgress(1.0);
            showAfterImageJ(imp, cancelledStatus(s));
        }
    }

    /** What a cancelled run left, short enough for the status bar. */
    private synchronized String cancelledStatus(DrovelSettings s) {
        String what = imp.getStackSize() > 1 ? "stack" : "image";
        if (s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
            if (volumesDone > 0) {
                return TITLE + " cancelled: " + volumesDone + " of " + volumeParts
                        + " volumes done, the rest unchanged";
            }
            return TITLE + " cancelled: the " + what + " is unchanged";
        }
        if (passes > 1 && !keepOriginals && slicesDone > 0) {
            return TITLE + " cancelled: " + slicesDone + " of " + passes
                    + " slices done, the rest unchanged";
        }
        return TITLE + " cancelled: the " + (passes > 1 || imp.getStackSize() == 1 ? what
                : "slice") + " is unchanged";
    }

    /**
     * Tells why the command cannot go on, in ImageJ's error dialog; but in a
     * macro that runs without ImageJ's window (java -jar ij.jar -batch),
     * where nobody could close that dialog and the macro would wait for
     * ever, in the log, and the macro ends there, as after the dialog.
     */
    static void refuse(String message) {
        Interpreter macro = Interpreter.getInstance();
        if (macro == null || IJ.getInstance() != null) {
            IJ.error(TITLE, message);
            return;
        }
        IJ.log(TITLE + ": " + message);
        // Ends the macro without the interpreter's own error dialog.
        macro.setIgnoreErrors(true);
        macro.abort(message);
    }

    /** {lo, hi} a 32-bit slice is quantised over: the display range, or its data's. */
    private double[] sliceRange(DrovelSettings s, float[] pixels) {
        if (s.overDisplayRange()) {
            return DrovelSamples.span(displayRange[0], displayRange[1]);
        }
        double[] r = DrovelSamples.finiteRange(java.util.Collections.singletonList(pixels));
        return DrovelSamples.span(r[0], r[1]);
    }

    /**
     * {min, max} of a 32-bit image's finite samples: over every slice of a
     * stack in memory; over the shown slice of a virtual stack.
     */
    private static double[] floatStackRange(ImagePlus imp) {
        ImageStack stack = imp.getStack();
        List<float[]> slices = new ArrayList<>();
        if (stack.isVirtual()) {
            slices.add((float[]) imp.getProcessor().getPixels());
        } else {
            for (int i = 1; i <= stack.getSize(); i++) {
                slices.add((float[]) stack.getPixels(i));
            }
        }
        return DrovelSamples.finiteRange(slices);
    }

    /**
     * Slice smoothing and the edge operations: one native call per slice and
     * channel. On a stack ImageJ runs slices on its threads at once, each
     * slice on one library thread; a single slice gets the library's threads
     * instead. Every channel is done before any is written back, so that a
     * stop leaves the slice as it was.
     */
    private void processSlice(DrovelSettings s, ImageProcessor ip, boolean preview,
            BooleanSupplier stop) {
        int w = ip.getWidth();
        int h = ip.getHeight();
        Object pixels = ip.getPixels();
        Rectangle r = ip.getRoi();
        DrovelSamples.Kind k = DrovelSamples.kind(ip);
        double[] range = k == DrovelSamples.Kind.FLOAT ? sliceRange(s, (float[]) pixels) : null;
        String task = taskName(s.operation);
        boolean parallel = sliceParallel;
        if (passes > 1) {
            DrovelProgress.sliceStarts(task, ip.getSliceNumber() - 1, passes);
        }
        int bt = range != null ? DrovelSamples.levels(s.brightnessThreshold, range,
                DrovelSettings.Limits.BRIGHTNESS_MIN) : (int) s.brightnessThreshold;
        int threads = parallel ? 1 : Prefs.getThreads();  // Edit > Options > Memory & Threads
        DrovelProgress.sliceCall(stop);  // Esc, another slice's failure, or a stale preview
        boolean strength = s.operation == DrovelSettings.Operation.EDGE_STRENGTH;
        Object original = keepOriginals ? DrovelPixels.copy(pixels) : null;
        if (k == DrovelSamples.Kind.RGB && s.operation == DrovelSettings.Operation.DETECT_EDGES) {
            drawEdgesOnBrightness(s, ip, bt, parallel, threads);
        } else {
            Object[] planes = new Object[k.channels()];
            for (int c = 0; c < planes.length; c++) {
                planes[c] = DrovelSamples.plane(k, pixels, c, range, true);
                if (s.operation == DrovelSettings.Operation.SMOOTH_SLICES) {
                    smoothPlane(s, planes[c], bt, w, h, threads);
                } else {
                    edgePlane(s, planes[c], strength, bt, w, h, parallel, threads);
                }
            }
            // ImageJ puts back what lies outside a selection's mask itself.
            for (int c = 0; c < planes.length; c++) {
                DrovelSamples.put(k, planes[c], 0, c, pixels, w, r, null, range);
            }
        }
        if (!s.operation.smooths()) {
            keepVisible(ip, k, strength, range);
        }
        sliceDone(s, pixels, original);
    }

    /** The natives' slice smoothing of one plane, byte[] or short[], in place. */
    private static void smoothPlane(DrovelSettings s, Object plane, int bt, int w, int h,
            int threads) {
        float[] dt = s.axisThresholds();
        if (plane instanceof short[]) {
            drovel_smoothing2d_axes_u16(s.flat, (short[]) plane, dt[0], dt[1], bt, w, h, 1,
                    s.excludeCentre, threads);
        } else {
            drovel_smoothing2d_axes(s.flat, (byte[]) plane, dt[0], dt[1], bt, w, h, 1,
                    s.excludeCentre, threads);
        }
    }

    /** The natives' edges or edge strength of one plane, in place. */
    private static void edgePlane(DrovelSettings s, Object plane, boolean strength, int bt, int w,
            int h, boolean parallel, int threads) {
        boolean thin = !strength && s.thin;
        int mode = strength ? 0 : s.drawingMode();
        // The 3x3 mask reads no geometric threshold, but the library checks one.
        int maxNo = s.smallEdgeMask() ? DrovelSettings.Limits.GEOMETRIC_DEFAULT
                : (int) s.geometricThreshold;
        boolean small = s.smallEdgeMask();
        if (plane instanceof short[] && parallel) {
            drovel_edges_u16(small, (short[]) plane, strength, thin, maxNo, bt, w, h, mode);
        } else if (plane instanceof short[]) {
            drovel_edges_threaded_u16(small, (short[]) plane, strength, thin, maxNo, bt, w, h,
                    mode, threads);
        } else if (parallel) {
            drovel_edges(small, (byte[]) plane, strength, thin, maxNo, bt, w, h, mode);
        } else {
            drovel_edges_threaded(small, (byte[]) plane, strength, thin, maxNo, bt, w, h, mode,
                    threads);
        }
    }

    /**
     * Edges of an RGB slice, found on its brightness (ImageJ's conversion to
     * 8 bits, with the weights of Edit > Options > Conversions) and drawn
     * black, in white rings, over the colours. The brightness goes to the
     * 16-bit natives one level up, 1..256: the same differences, so the same
     * edges, and no pixel is 0 or 65535 but those drawn.
     */
    private void drawEdgesOnBrightness(DrovelSettings s, ImageProcessor ip, int bt,
            boolean parallel, int threads) {
        int w = ip.getWidth();
        int h = ip.getHeight();
        ImageProcessor grey = ip.duplicate();
        grey.resetRoi();
        byte[] brightness = (byte[]) grey.convertToByte(false).getPixels();
        short[] levels = new short[brightness.length];
        for (int i = 0; i < levels.length; i++) {
            levels[i] = (short) ((brightness[i] & 0xff) + 1);
        }
        edgePlane(s, levels, false, bt, w, h, parallel, threads);
        int[] rgb = (int[]) ip.getPixels();
        Rectangle r = ip.getRoi();
        for (int y = r.y; y < r.y + r.height; y++) {
            for (int x = r.x; x < r.x + r.width; x++) {
                int i = y * w + x;
                if (levels[i] == 0) {
                    rgb[i] = 0xff000000;
                } else if (levels[i] == (short) 65535) {
                    rgb[i] = 0xffffffff;
                }
            }
        }
    }

    /**
     * Results that can be seen: drawn edges keep the display range, in which
     * the image under them still shows; the edge strength gets its own
     * range (0..65535 for 16 bits, lo..hi for 32 bits).
     */
    private void keepVisible(ImageProcessor ip, DrovelSamples.Kind k, boolean strength,
            double[] range) {
        if (k == DrovelSamples.Kind.GRAY16 && strength) {
            ip.setMinAndMax(0, 65535);
            imp.setDisplayRange(0, 65535);
        } else if (k == DrovelSamples.Kind.FLOAT) {
            double[] shown = strength ? range : displayRange;
            if (shown != null) {
                ip.setMinAndMax(shown[0], shown[1]);
                imp.setDisplayRange(shown[0], shown[1]);
            }
        }
    }

    /**
     * One bar over the run: slices finish in any order, the bar only grows.
     * A slice that finishes after the run was stopped gets its original
     * back; one that finishes before keeps it for a later stop. Esc between
     * two slices, which ImageJ's runner notices before the next slice and
     * then ends the run without telling the plugin, is heard here.
     */
    private synchronized void sliceDone(DrovelSettings s, Object pixels, Object original) {
        if (failed) {
            if (original != null) {
                System.arraycopy(original, 0, pixels, 0, java.lang.reflect.Array.getLength(original));
            }
            return;
        }
        if (original != null) {
            originals.add(new Object[] {pixels, original});
        }
        slicesDone++;
        DrovelProgress.partsDone(slicesDone, passes);
        if (passes > 1 && IJ.escapePressed()) {
            cancel(s);
        }
    }

    /** Where the volumes of the image lie in its stack. */
    private static final class Layout {
        final int depth;
        final int channels;
        final int frames;
        /** A stack whose dimensions do not add up: one volume of all its images. */
        final boolean plain;

        Layout(ImagePlus imp) {
            int size = imp.getStack().getSize();
            plain = imp.getNChannels() * imp.getNSlices() * imp.getNFrames() != size;
            depth = plain ? size : imp.getNSlices();
            channels = plain ? 1 : imp.getNChannels();
            frames = plain ? 1 : imp.getNFrames();
        }

        /** Stack index (from 1) of slice z of channel c and frame t, all from 0. */
        int index(ImagePlus imp, int c, int z, int t) {
            return plain ? z + 1 : imp.getStackIndex(c + 1, z + 1, t + 1);
        }

        /**
         * The shown slice's z, from 0. A plain stack's shown image is its
         * current slice; its hyperstack position need not follow (a stack
         * made by a macro and set to a slice before it is shown).
         */
        int currentZ(ImagePlus imp) {
            return plain || (channels == 1 && frames == 1) ? imp.getCurrentSlice() - 1
                    : imp.getSlice() - 1;
        }
    }

    /** {lo, hi} a 32-bit volume is quantised over: the display range, or its data's. */
    private double[] volumeRange(DrovelSettings s, ImageStack stack, Layout layout, int c, int t) {
        if (s.overDisplayRange()) {
            return DrovelSamples.span(displayRange[0], displayRange[1]);
        }
        List<float[]> slices = new ArrayList<>();
        for (int z = 0; z < layout.depth; z++) {
            slices.add((float[]) stack.getPixels(layout.index(imp, c, z, t)));
        }
        double[] r = DrovelSamples.finiteRange(slices);
        return DrovelSamples.span(r[0], r[1]);
    }

    /** The volume native on one channel's volume, byte[] or short[], in place. */
    private static void smoothVolume(DrovelSettings s, Object volume, int bt, int w, int h,
            int depth) {
        float[] dt = s.axisThresholds();
        if (volume instanceof short[]) {
            drovel_smoothing3d_axes_u16(s.flat, (short[]) volume, dt[0], dt[1], dt[2], bt, w, h,
                    depth, s.excludeCentre, Prefs.getThreads());
        } else {
            drovel_smoothing3d_axes(s.flat, (byte[]) volume, dt[0], dt[1], dt[2], bt, w, h,
                    depth, s.excludeCentre, Prefs.getThreads());
        }
    }

    /** A cheap fingerprint of a slice's pixels, to notice an edit made during a run. */
    private static int fingerprint(Object pixels) {
        if (pixels instanceof byte[]) {
            return Arrays.hashCode((byte[]) pixels);
        } else if (pixels instanceof short[]) {
            return Arrays.hashCode((short[]) pixels);
        } else if (pixels instanceof float[]) {
            return Arrays.hashCode((float[]) pixels);
        }
        return Arrays.hashCode((int[]) pixels);
    }

    /**
     * Volume smoothing: the slices of each volume (each channel and time
     * point of a hyperstack; of an RGB stack, each colour by itself) go into
     * one array for one native call. The call works on that copy, so the
     * image is unlocked meanwhile and can be browsed, as during ImageJ's own
     * 3D filters. When the stack was edited meanwhile, the result goes to a
     * new window rather than over the edit.
     */
    private void smoothVolumes(DrovelSettings s, ImageProcessor ip) {
        long start = System.nanoTime();
        ImageStack stack = imp.getStack();
        int w = imp.getWidth();
        int h = imp.getHeight();
        Layout layout = new Layout(imp);
        int depth = layout.depth;
        int plane = w * h;
        int length = (int) DrovelPixels.volumeLength(w, h, depth);
        DrovelSamples.Kind k = kind;
        Rectangle r = ip.getRoi();
        ImageProcessor maskProcessor = ip.getMask();
        byte[] mask = maskProcessor == null ? null : (byte[]) maskProcessor.getPixels();
        String task = taskName(s.operation);
        int parts = layout.channels * layout.frames;
        volumeParts = parts;
        ImagePlus target = null;
        int size = stack.getSize();
        for (int t = 0; t < layout.frames; t++) {
            for (int c = 0; c < layout.channels; c++) {
                int part = t * layout.channels + c;
                double[] range = k == DrovelSamples.Kind.FLOAT
                        ? volumeRange(s, stack, layout, c, t) : null;
                int bt = range != null ? DrovelSamples.levels(s.brightnessThreshold, range,
                        DrovelSettings.Limits.BRIGHTNESS_MIN) : (int) s.brightnessThreshold;
                int[] before = new int[depth];
                for (int z = 0; z < depth; z++) {
                    before[z] = fingerprint(stack.getPixels(layout.index(imp, c, z, t)));
                }
                Object[] volumes = new Object[k.channels()];
                for (int channel = 0; channel < volumes.length; channel++) {
                    Object volume = k.wide() ? new short[length] : new byte[length];
                    for (int z = 0; z < depth; z++) {
                        Object slice = stack.getPixels(layout.index(imp, c, z, t));
                        System.arraycopy(DrovelSamples.plane(k, slice, channel, range, false), 0,
                                volume, z * plane, plane);
                    }
                    String channelTask = volumes.length > 1
                            ? task + " (" + "RGB".charAt(channel) + ")" : task;
                    DrovelProgress.volumeCall(channelTask, part * volumes.length + channel,
                            parts * volumes.length, depth, s.flat ? 1 : 0, null);
                    boolean unlocked = depth > 1 && unlockForBrowsing();
                    try {
                        smoothVolume(s, volume, bt, w, h, depth);
                    } finally {
                        DrovelProgress.endCall();
                        if (unlocked) {
                            relock();
                        }
                    }
                    volumes[channel] = volume;
                }
                if (target == null && (imp.getStack() != stack || stack.getSize() != size)) {
                    // Slices added or removed meanwhile: the result in the stack as it was.
                    target = new ImagePlus(imp.getTitle() + " smoothed", stack);
                    target.setCalibration(imp.getCalibration());
                    if (!layout.plain) {
                        target.setDimensions(layout.channels, depth, layout.frames);
                    }
                    tellResultWindow(target, "slices were added or removed");
                }
                if (target == null) {
                    for (int z = 0; z < depth; z++) {
                        Object slice = stack.getPixels(layout.index(imp, c, z, t));
                        if (fingerprint(slice) != before[z]) {
                            target = imp.duplicate();
                            target.setTitle(imp.getTitle() + " smoothed");
                            tellResultWindow(target, "image " + layout.index(imp, c, z, t)
                                    + " was edited");
                            break;
                        }
                    }
                }
                ImageStack into = target == null ? stack : target.getStack();
                for (int z = 0; z < depth; z++) {
                    Object slice = into.getPixels(layout.index(imp, c, z, t));
                    for (int channel = 0; channel < volumes.length; channel++) {
                        DrovelSamples.put(k, volumes[channel], z * plane, channel, slice, w, r,
                                mask, range);
                    }
                }
                synchronized (this) {
                    volumesDone++;
                }
            }
        }
        if (target != null) {
            target.show();
        }
        double seconds = (System.nanoTime() - start) / 1e9;
        String voxels = w + " x " + h + " x " + depth + (parts > 1 ? " x " + parts : "");
        showAfterImageJ(imp, TITLE + ": " + (depth == 1 ? "one slice as a volume, " : "volume of ")
                + voxels + " took " + duration(seconds));
    }

    /**
     * Says that the result of a run during which the user changed the stack
     * (`what` happened) goes to the new window `result`, so that the change
     * is kept: in a message, or in a macro in the log.
     */
    private static void tellResultWindow(ImagePlus result, String what) {
        String message = "The stack was changed while it was smoothed as a volume (" + what
                + ").\nThe result goes to a new window, \"" + result.getTitle()
                + "\", so that the change is kept.";
        if (Interpreter.getInstance() != null || GraphicsEnvironment.isHeadless()) {
            IJ.log(TITLE + ": " + message.replace('\n', ' '));
        } else {
            new Thread(() -> IJ.showMessage(TITLE, message), "Drovel Filter message").start();
        }
    }

    /** A run's time as people read it: milliseconds below a second, else seconds. */
    static String duration(double seconds) {
        if (seconds < 1) {
            return Math.max(1, Math.round(seconds * 1000)) + " ms";
        }
        return IJ.d2s(seconds, 2) + " seconds";
    }

    /** Lets the stack be browsed while the library works on its copy; false if it stays locked. */
    private boolean unlockForBrowsing() {
        if (!imp.isLocked() || imp.isLockedByAnotherThread()) {
            return false;
        }
        imp.unlock();
        return !imp.isLocked();
    }

    /** Takes the image back before the result is written; another command may hold it a while. */
    private void relock() {
        for (int i = 0; !imp.lockSilently(); i++) {
            if (i == 600) {
                throw new IllegalStateException("another command kept the image locked");
            }
            IJ.wait(50);
        }
    }

    /**
     * Shows the status once ImageJ's runner has shown its own, per-image rate
     * (it does so after run() returns and before it unlocks the image).
     */
    private static void showAfterImageJ(ImagePlus imp, String status) {
        Thread t = new Thread(() -> {
            for (int i = 0; i < 600 && imp.isLocked(); i++) {
                IJ.wait(20);
            }
            IJ.showStatus(status);
        }, "Drovel Filter status");
        t.setDaemon(true);
        t.start();
    }

    /**
     * The preview of a volume run on the current slice: the sub-volume of the
     * slices its window reaches, smoothed, gives exactly the full run's slice.
     * The volume's border is its mirror image, and within the sub-volume
     * every voxel the window reads is either a real one or the mirror at the
     * same face of the whole volume: an end of the sub-volume that is not the
     * volume's lies at least the window's reach away from the slice. A 32-bit
     * volume is quantised over the whole volume's range, as the run does.
     */
    private void previewVolumeSlice(DrovelSettings s, ImageProcessor ip, BooleanSupplier stop) {
        ImageStack stack = imp.getStack();
        int w = imp.getWidth();
        int h = imp.getHeight();
        Layout layout = new Layout(imp);
        int c = layout.channels > 1 ? imp.getChannel() - 1 : 0;
        int t = layout.frames > 1 ? imp.getFrame() - 1 : 0;
        int z = layout.currentZ(imp);
        float[] dt = s.axisThresholds();
        int reach = s.flat ? 1 : drovel_half_extent(dt[2]);
        int first = Math.max(0, z - reach);
        int last = Math.min(layout.depth - 1, z + reach);
        int plane = w * h;
        int slices = last - first + 1;
        DrovelSamples.Kind k = kind;
        // The current slice is ip itself, which ImageJ has just reset to the original.
        double[] range = k == DrovelSamples.Kind.FLOAT ? volumeRange(s, stack, layout, c, t) : null;
        int bt = range != null ? DrovelSamples.levels(s.brightnessThreshold, range,
                DrovelSettings.Limits.BRIGHTNESS_MIN) : (int) s.brightnessThreshold;
        Object[] volumes = new Object[k.channels()];
        for (int channel = 0; channel < volumes.length; channel++) {
            Object volume = k.wide() ? new short[plane * slices] : new byte[plane * slices];
            for (int i = first; i <= last; i++) {
                Object slice = i == z ? ip.getPixels() : stack.getPixels(layout.index(imp, c, i, t));
                System.arraycopy(DrovelSamples.plane(k, slice, channel, range, false), 0, volume,
                        (i - first) * plane, plane);
            }
            DrovelProgress.volumeCall("Preview", channel, volumes.length, slices,
                    s.flat ? 1 : 0, stop);
            smoothVolume(s, volume, bt, w, h, slices);
            volumes[channel] = volume;
        }
        ImageProcessor maskProcessor = ip.getMask();
        byte[] mask = maskProcessor == null ? null : (byte[]) maskProcessor.getPixels();
        for (int channel = 0; channel < volumes.length; channel++) {
            DrovelSamples.put(k, volumes[channel], (z - first) * plane, channel, ip.getPixels(), w,
                    ip.getRoi(), mask, range);
        }
    }

    /** Why the stack cannot be smoothed as a volume, or null. */
    private static String volumeProblem(ImagePlus imp) {
        ImageStack stack = imp.getStack();
        if (stack.isVirtual()) {
            return "Smoothing as a volume needs the whole stack in memory, and this is a virtual"
                    + " stack.\nDuplicate it (Image>Duplicate) into a normal stack first.";
        }
        int depth = new Layout(imp).depth;
        if (DrovelPixels.volumeLength(imp.getWidth(), imp.getHeight(), depth) < 0) {
            // A Java array's limit counts elements: bytes, or 16-bit samples.
            String units = imp.getBitDepth() == 8 || imp.getBitDepth() == 24 ? " bytes"
                    : " samples";
            return "This stack is too large to smooth as a volume: " + imp.getWidth() + " x "
                    + imp.getHeight() + " x " + depth + " = "
                    + (long) imp.getWidth() * imp.getHeight() * depth
                    + units + ", and a volume must fit in one Java array of at most "
                    + DrovelPixels.MAX_ARRAY_LENGTH + units + ".\n"
                    + "Smooth it slice by slice, or crop it into smaller volumes.";
        }
        return null;
    }

    private static String taskName(DrovelSettings.Operation operation) {
        switch (operation) {
            case SMOOTH_SLICES:
                return "Smoothing";
            case SMOOTH_VOLUME:
                return "Smoothing as a volume";
            case DETECT_EDGES:
                return "Detecting edges";
            default:
                return "Edge strength";
        }
    }

    private static void showAbout() {
        String jar = jarVersion();
        IJ.showMessage("About " + TITLE,
                "Drovel Filter: structure-preserving smoothing and edge detection\n"
                        + "of 8-, 16- and 32-bit greyscale and RGB images and stacks,\n"
                        + "by the drovel native library.\n \n"
                        + "Every pixel is compared in brightness with the pixels of a small\n"
                        + "mask around it; only similar pixels are averaged, so region\n"
                        + "boundaries stay sharp, and where the similar area falls short\n"
                        + "an edge is found.\n \n"
                        + "Version " + (jar != null ? jar : "unknown (classes outside the jar)")
                        + ", native library "
                        + (librarySource != null
                                ? drovel_version_string() + " from " + librarySource
                                : "not loaded: " + loadFailure));
    }

    /**
     * The version the plugin's jar carries (its manifest's
     * Implementation-Version, the library's version when it was built), or
     * null for the classes outside a jar.
     */
    static String jarVersion() {
        URL self = DrovelFilter3D.class.getResource("DrovelFilter3D.class");
        try {
            URLConnection connection = self == null ? null : self.openConnection();
            if (!(connection instanceof JarURLConnection)) {
                return null;
            }
            Manifest manifest = ((JarURLConnection) connection).getManifest();
            Attributes.Name version = Attributes.Name.IMPLEMENTATION_VERSION;
            return manifest == null ? null : manifest.getMainAttributes().getValue(version);
        } catch (IOException e) {
            return null;
        }
    }

    /**
     * Loads the library from java.library.path when it is there, else a
     * copy from this class's jar. A JNI library binds to one class loader,
     * and ImageJ makes a new one for its plugins on every Help>Refresh Menus;
     * a second loader finds the library on the path already bound, so it
     * takes a fresh copy from the jar as well.
     */
    private static void loadNativeLibrary() {
        try {
            System.loadLibrary(LIBRARY);
            librarySource = "java.library.path";
            return;
        } catch (UnsatisfiedLinkError fromPath) {
            String resource = nativeResource();
            try {
                loadBundledDependencies(resource.substring(0, resource.lastIndexOf('/') + 1));
                Path copy = extract(resource);
                if (copy == null) {
                    loadFailure = fromPath.getMessage() + ", and " + resource
                            + " is not in the plugin's jar";
                    return;
                }
                System.load(copy.toString());
                librarySource = "the plugin's jar (" + resource + "), copied to " + copy;
                // Once loaded the file can go; where it cannot (not on
                // Linux) the JVM removes it at exit.
                Files.deleteIfExists(copy);
            } catch (IOException | UnsatisfiedLinkError e) {
                loadFailure = e.getMessage();
            }
        }
    }

    private static void loadBundledDependencies(String folder) throws IOException {
        for (String dependency : BUNDLED_DEPENDENCIES) {
            Path copy = extract(folder + dependency);
            if (copy != null) {
                System.load(copy.toString());
                Files.deleteIfExists(copy);
            }
        }
    }

    /** The library's path inside the jar, e.g. /native/linux-x86_64/libdrovel.so. */
    static String nativeResource() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        if (os.startsWith("linux")) {
            os = "linux";
        } else if (os.startsWith("mac")) {
            os = "macos";
        } else if (os.startsWith("windows")) {
            os = "windows";
        }
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (arch.equals("amd64") || arch.equals("x86_64")) {
            arch = "x86_64";
        } else if (arch.equals("arm64")) {
            arch = "aarch64";
        }
        return "/native/" + os.replace(' ', '_') + "-" + arch + "/"
                + System.mapLibraryName(LIBRARY);
    }

    /** Copies the resource to a new private temporary file; null when there is none. */
    private static Path extract(String resource) throws IOException {
        try (InputStream in = DrovelFilter3D.class.getResourceAsStream(resource)) {
            if (in == null) {
                return null;
            }
            String name = resource.substring(resource.lastIndexOf('/') + 1);
            int dot = name.indexOf('.');
            Path copy = Files.createTempFile(name.substring(0, dot) + "-", name.substring(dot));
            copy.toFile().deleteOnExit();
            Files.copy(in, copy, StandardCopyOption.REPLACE_EXISTING);
            return copy;
        }
    }

    /**
     * Where the native library came from: "java.library.path", or the jar and
     * the path of the copy. Macros: call("DrovelFilter3D.librarySource").
     */
    public static String librarySource() {
        return librarySource;
    }
}
