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
import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URL;
import java.net.URLConnection;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CancellationException;
import java.util.function.BooleanSupplier;
import java.util.jar.Attributes;
import java.util.jar.Manifest;

/**
 * The Drovel Filter for ImageJ: structure-preserving smoothing of 8-bit and
 * 16-bit images, stacks and volumes, and edge detection, by the drovel native
 * library; and the host class whose static natives that library implements.
 *
 * <p>Images are byte arrays (8-bit) or short arrays (unsigned 16-bit, the
 * natives ending in _u16), x fastest, then rows, then slices; the natives
 * work in place. The library reports progress of the smoothing through
 * {@link #setProgress}, which drives ImageJ's progress bar during a run of
 * the plugin and hands every report to the listener set with
 * {@link #setProgressListener}. A smoothing call can be stopped part way,
 * within a slice too: by Esc during a run of the plugin, and from Java
 * through {@link #setStopRequest}.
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
     * drovel_smoothing3d*) that this thread makes be stopped: while one runs,
     * the library asks {@code request} whether to stop, after each progress
     * report and, between reports, about every 10 ms of work, also within a
     * slice. When it returns true the call stops, leaves the array exactly as
     * it was, and throws {@link CancellationException}; when it throws, the
     * call stops the same way and throws that exception. It is asked on this
     * thread, so it can read a flag that another thread sets, or be
     * {@code Thread.currentThread()::isInterrupted}; it never reaches
     * setProgress or the progress listener. null, the default, removes it.
     * The edge natives never ask it.
     */
    public static void setStopRequest(BooleanSupplier request) {
        if (request == null) {
            STOP_REQUEST.remove();
        } else {
            STOP_REQUEST.set(request);
        }
    }

    /**
     * Asked by the library during a smoothing call, on the calling thread:
     * whether to stop it. The thread's stop request, then Esc during a run
     * of the plugin.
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
    // a 16-bit image's brightness threshold is kept apart (null until one is
    // chosen), as 8-bit and 16-bit grey levels are not alike.
    // Made by the first dialog: the defaults come from the library, which may
    // have failed to load.
    private static DrovelSettings remembered;
    private static Double remembered16BitBrightness;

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

    // The dialog being shown: its fields, the settings it started from, and what was read last.
    private Map<String, List<Component>> dialogFields;
    private DrovelSettings dialogStart;
    private DrovelSettings dialogRead;
    /** Each field's last value that was accepted while the dialog was open. */
    private DrovelSettings dialogGood;
    private boolean dialogReadOnOk;
    /** Bits of the image's samples: 8 or 16. */
    private int bits;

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
        return DOES_8G | DOES_16 | SUPPORTS_MASKING;
    }

    /** Why the image's type cannot be processed, with what to convert it to; or null. */
    static String typeProblem(ImagePlus imp) {
        String type;
        String convert = "Image > Type > 16-bit (or 8-bit)";
        switch (imp.getType()) {
            case ImagePlus.GRAY8:
            case ImagePlus.GRAY16:
                return null;
            case ImagePlus.GRAY32:
                type = "32-bit (floating point)";
                break;
            case ImagePlus.COLOR_RGB:
                type = "RGB colour";
                convert = "Image > Type > 8-bit (or 16-bit), or split the colours with"
                        + " Image > Color > Split Channels,";
                break;
            default:
                type = "8-bit with a colour table";
                convert = "Image > Type > 8-bit";
                break;
        }
        return "The Drovel Filter works on 8-bit and 16-bit greyscale images; this one is " + type
                + ".\nConvert it with " + convert + " first.";
    }

    @Override
    public int showDialog(ImagePlus imp, String command, PlugInFilterRunner pfr) {
        String options = Macro.getOptions();
        boolean wide = imp.getBitDepth() == 16;
        bits = wide ? 16 : 8;
        if (remembered == null) {
            remembered = new DrovelSettings();
        }
        DrovelSettings initial = (options == null ? remembered : new DrovelSettings()).copy();
        if (wide) {
            initial.brightnessThreshold = options == null && remembered16BitBrightness != null
                    ? remembered16BitBrightness
                    : DrovelSettings.brightnessDefault16(DrovelPixels.range16(imp));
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
            List<DrovelSettings.Problem> problems = s.problems(bits);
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
            if (wide) {
                remembered.brightnessThreshold = eightBit;
                remembered16BitBrightness = s.brightnessThreshold;
            }
        }
        settings = s;
        if (s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
            // One run changes every slice; ImageJ's undo keeps one slice.
            return imp.getStackSize() > 1 ? DOES_8G | DOES_16 | NO_UNDO : DOES_8G | DOES_16;
        }
        int flags = DOES_8G | DOES_16 | SUPPORTS_MASKING;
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
        gd.addDialogListener(this);
        DrovelForms.enable(dialogFields, initial);
        settings = null;
        previewing = true;
        gd.showDialog();
        previewing = false;
        if (gd.wasCanceled()) {
            return null;
        }
        // ImageJ reads the fields through dialogItemChanged when OK is pressed; if not, here.
        return dialogReadOnOk ? dialogRead : DrovelForms.read(gd, initial);
    }

    /**
     * Reads the fields as they change: enables those the operation uses and
     * hands valid settings to the preview. Invalid values keep OK enabled, so
     * that pressing it says what is wrong; meanwhile the preview shows nothing.
     */
    @Override
    public boolean dialogItemChanged(GenericDialog gd, AWTEvent e) {
        DrovelSettings s = DrovelForms.read(gd, dialogStart);
        dialogRead = s;
        dialogReadOnOk = e == null;
        DrovelForms.enable(dialogFields, s);
        List<DrovelSettings.Problem> problems = s.problems(bits);
        dialogGood = s.repaired(problems, dialogGood);
        settings = problems.isEmpty() ? s : null;
        if (!problems.isEmpty() && e != null) {
            IJ.showStatus(problems.get(0).message);
        }
        return true;
    }

    @Override
    public void setNPasses(int nPasses) {
        passes = nPasses;
        slicesDone = 0;
        sliceParallel = nPasses > 1 && !previewing;
    }

    @Override
    public void run(ImageProcessor ip) {
        DrovelSettings s = settings;
        if (failed || s == null) {
            return;  // an earlier slice failed, or the dialog holds an invalid value
        }
        boolean preview = previewing;
        try {
            if (s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
                if (preview) {
                    previewVolumeSlice(s, ip);
                } else {
                    smoothVolumes(s, ip);
                }
            } else {
                processSlice(s, ip);
            }
        } catch (CancellationException e) {
            // The library left the call's array as it was; nothing was written back.
            // The run ends before Esc is forgotten, so that no slice under way goes on.
            boolean first = !preview && firstFailure();
            IJ.resetEscape();
            if (preview) {
                IJ.showStatus(TITLE + " preview cancelled");
            } else if (first) {
                IJ.showProgress(1.0);
                showAfterImageJ(imp, TITLE + " cancelled");
            }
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
     * then stop at their next report or poll.
     */
    private synchronized boolean firstFailure() {
        boolean first = !failed;
        failed = true;
        return first;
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

    /**
     * Slice smoothing and the edge operations: one native call per slice. On
     * a stack ImageJ runs slices on its threads at once, each slice on one
     * library thread; a single slice gets the library's threads instead.
     */
    private void processSlice(DrovelSettings s, ImageProcessor ip) {
        int w = ip.getWidth();
        int h = ip.getHeight();
        Object pixels = ip.getPixels();
        Rectangle r = ip.getRoi();
        boolean all = DrovelPixels.coversAll(r, w, h);
        // With a selection the whole slice is processed on a copy, so that the
        // pixels near the selection's border see their real neighbours.
        Object image = all ? pixels : DrovelPixels.copy(pixels);
        // A ShortProcessor's pixels: unsigned 16-bit samples, for the _u16 natives.
        short[] wide = image instanceof short[] ? (short[]) image : null;
        byte[] narrow = wide == null ? (byte[]) image : null;
        String task = taskName(s.operation);
        boolean parallel = sliceParallel;
        if (passes > 1) {
            DrovelProgress.sliceStarts(task, ip.getSliceNumber() - 1, passes);
        }
        int bt = (int) s.brightnessThreshold;
        int threads = parallel ? 1 : Prefs.getThreads();  // Edit > Options > Memory & Threads
        DrovelProgress.sliceCall(() -> failed);  // Esc, or another slice's failure, stops it
        switch (s.operation) {
            case SMOOTH_SLICES:
                float[] dt = s.axisThresholds();
                if (wide != null) {
                    drovel_smoothing2d_axes_u16(s.flat, wide, dt[0], dt[1], bt, w, h, 1,
                            s.excludeCentre, threads);
                } else {
                    drovel_smoothing2d_axes(s.flat, narrow, dt[0], dt[1], bt, w, h, 1,
                            s.excludeCentre, threads);
                }
                break;
            case DETECT_EDGES:
            case EDGE_STRENGTH:
                boolean strength = s.operation == DrovelSettings.Operation.EDGE_STRENGTH;
                boolean thin = !strength && s.thin;
                int mode = strength ? 0 : s.drawingMode();
                // The 3x3 mask reads no geometric threshold, but the library checks one.
                int maxNo = s.smallEdgeMask() ? DrovelSettings.Limits.GEOMETRIC_DEFAULT
                        : (int) s.geometricThreshold;
                if (wide != null && parallel) {
                    drovel_edges_u16(s.smallEdgeMask(), wide, strength, thin, maxNo, bt, w, h,
                            mode);
                } else if (wide != null) {
                    drovel_edges_threaded_u16(s.smallEdgeMask(), wide, strength, thin, maxNo, bt,
                            w, h, mode, threads);
                } else if (parallel) {
                    drovel_edges(s.smallEdgeMask(), narrow, strength, thin, maxNo, bt, w, h,
                            mode);
                } else {
                    drovel_edges_threaded(s.smallEdgeMask(), narrow, strength, thin, maxNo, bt,
                            w, h, mode, threads);
                }
                if (wide != null && strength) {
                    // The strength fills 0..65535: its own range. Drawn edges keep the
                    // image's range, in which the image under them stays visible (black
                    // and white lie at or beyond its ends).
                    ip.setMinAndMax(0, 65535);
                    imp.setDisplayRange(0, 65535);
                }
                break;
            default:
                throw new IllegalStateException(s.operation.label);
        }
        if (!all) {
            DrovelPixels.copyInside(image, 0, pixels, w, r, null);
        }
        sliceDone();
    }

    /** One bar over the run: slices finish in any order, the bar only grows. */
    private synchronized void sliceDone() {
        slicesDone++;
        DrovelProgress.partsDone(slicesDone, passes);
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

        /** The shown slice's z, from 0. */
        int currentZ(ImagePlus imp) {
            return plain ? imp.getCurrentSlice() - 1 : imp.getSlice() - 1;
        }
    }

    /**
     * Volume smoothing: the slices of each volume (each channel and time
     * point of a hyperstack) go into one array for one native call. The
     * call works on that copy, so the image is unlocked meanwhile and can be
     * browsed, as during ImageJ's own 3D filters.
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
        boolean wide = imp.getBitDepth() == 16;
        short[] wideVolume = wide ? new short[length] : null;
        byte[] narrowVolume = wide ? null : new byte[length];
        Object volume = wide ? wideVolume : narrowVolume;
        Rectangle r = ip.getRoi();
        ImageProcessor maskProcessor = ip.getMask();
        byte[] mask = maskProcessor == null ? null : (byte[]) maskProcessor.getPixels();
        String task = taskName(s.operation);
        float[] dt = s.axisThresholds();
        int parts = layout.channels * layout.frames;
        for (int t = 0; t < layout.frames; t++) {
            for (int c = 0; c < layout.channels; c++) {
                int part = t * layout.channels + c;
                for (int z = 0; z < depth; z++) {
                    Object slice = stack.getPixels(layout.index(imp, c, z, t));
                    System.arraycopy(slice, 0, volume, z * plane, plane);
                }
                DrovelProgress.volumeCall(task, part, parts, depth, s.flat ? 1 : 0, null);
                boolean unlocked = depth > 1 && unlockForBrowsing();
                try {
                    if (wide) {
                        drovel_smoothing3d_axes_u16(s.flat, wideVolume, dt[0], dt[1], dt[2],
                                (int) s.brightnessThreshold, w, h, depth, s.excludeCentre,
                                Prefs.getThreads());
                    } else {
                        drovel_smoothing3d_axes(s.flat, narrowVolume, dt[0], dt[1], dt[2],
                                (int) s.brightnessThreshold, w, h, depth, s.excludeCentre,
                                Prefs.getThreads());
                    }
                } finally {
                    DrovelProgress.endCall();
                    if (unlocked) {
                        relock();
                    }
                }
                for (int z = 0; z < depth; z++) {
                    Object slice = stack.getPixels(layout.index(imp, c, z, t));
                    DrovelPixels.copyInside(volume, z * plane, slice, w, r, mask);
                }
            }
        }
        double seconds = (System.nanoTime() - start) / 1e9;
        String voxels = w + " x " + h + " x " + depth + (parts > 1 ? " x " + parts : "");
        showAfterImageJ(imp, TITLE + ": " + task.toLowerCase(Locale.ROOT) + " of " + voxels
                + " voxels took " + duration(seconds));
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
     * volume's lies at least the window's reach away from the slice.
     */
    private void previewVolumeSlice(DrovelSettings s, ImageProcessor ip) {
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
        boolean wide = imp.getBitDepth() == 16;
        Object volume = wide ? new short[plane * slices] : new byte[plane * slices];
        for (int k = first; k <= last; k++) {
            // The current slice is ip itself, which ImageJ has just reset to the original.
            Object slice = k == z ? ip.getPixels() : stack.getPixels(layout.index(imp, c, k, t));
            System.arraycopy(slice, 0, volume, (k - first) * plane, plane);
        }
        DrovelProgress.volumeCall("Preview", 0, 1, slices, s.flat ? 1 : 0, null);
        if (wide) {
            drovel_smoothing3d_axes_u16(s.flat, (short[]) volume, dt[0], dt[1], dt[2],
                    (int) s.brightnessThreshold, w, h, slices, s.excludeCentre,
                    Prefs.getThreads());
        } else {
            drovel_smoothing3d_axes(s.flat, (byte[]) volume, dt[0], dt[1], dt[2],
                    (int) s.brightnessThreshold, w, h, slices, s.excludeCentre,
                    Prefs.getThreads());
        }
        ImageProcessor maskProcessor = ip.getMask();
        byte[] mask = maskProcessor == null ? null : (byte[]) maskProcessor.getPixels();
        DrovelPixels.copyInside(volume, (z - first) * plane, ip.getPixels(), w, ip.getRoi(), mask);
    }

    /** Why the stack cannot be smoothed as a volume, or null. */
    private static String volumeProblem(ImagePlus imp) {
        ImageStack stack = imp.getStack();
        if (stack.isVirtual()) {
            return "Smoothing as a volume needs the whole stack in memory, and this is a virtual"
                    + " stack.\nDuplicate it (Image>Duplicate) into a normal stack first.";
        }
        int depth = imp.getNChannels() * imp.getNSlices() * imp.getNFrames() == stack.getSize()
                ? imp.getNSlices() : stack.getSize();
        if (DrovelPixels.volumeLength(imp.getWidth(), imp.getHeight(), depth) < 0) {
            // A Java array's limit counts elements: bytes, or 16-bit samples.
            String units = imp.getBitDepth() == 16 ? " samples" : " bytes";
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
                        + "of 8-bit and 16-bit images and stacks, by the drovel native library.\n \n"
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
