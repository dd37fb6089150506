import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Macro;
import ij.Prefs;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Locale;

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
 * {@link #setProgressListener}.
 */
public class DrovelFilter3D implements ExtendedPlugInFilter {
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

    /** Sets the listener of progress reports; null drops them. */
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
     * ShortProcessor reads it); bt is in those grey levels, 0 to 65535. The natives over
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

    // The settings of the last run from the dialog, offered again by the next;
    // a 16-bit image's brightness threshold is kept apart (null until one is
    // chosen), as 8-bit and 16-bit grey levels are not alike.
    private static DrovelSettings remembered = new DrovelSettings();
    private static Double remembered16BitBrightness;

    private ImagePlus imp;
    private DrovelSettings settings;
    private int passes = 1;
    private int pass;
    private boolean failed;

    @Override
    public int setup(String arg, ImagePlus imp) {
        if ("about".equals(arg)) {
            showAbout();
            return DONE;
        }
        if (loadFailure != null) {
            IJ.error(TITLE, "The native library of the Drovel Filter could not be loaded:\n"
                    + loadFailure);
            return DONE;
        }
        this.imp = imp;
        String refusal = imp == null ? null : typeProblem(imp);
        if (refusal != null) {
            IJ.error(TITLE, refusal);
            return DONE;
        }
        return DOES_8G | DOES_16;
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
        DrovelSettings initial = (options == null ? remembered : new DrovelSettings()).copy();
        if (wide) {
            initial.brightnessThreshold = options == null && remembered16BitBrightness != null
                    ? remembered16BitBrightness
                    : DrovelSettings.brightnessDefault16(DrovelPixels.range16(imp));
        }
        // GenericDialog cannot be made in a headless JVM, not even to read
        // macro options.
        DrovelSettings s = GraphicsEnvironment.isHeadless()
                ? DrovelForms.fromOptions(options, initial)
                : DrovelForms.fromDialog(TITLE, initial);
        if (s == null) {
            return DONE;
        }
        if (options == null) {
            double eightBit = remembered.brightnessThreshold;
            remembered = s.copy();
            if (wide) {
                remembered.brightnessThreshold = eightBit;
                remembered16BitBrightness = s.brightnessThreshold;
            }
        }
        String problem = s.problem(wide ? 65535 : Double.POSITIVE_INFINITY);
        if (problem == null && s.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
            problem = volumeProblem(imp);
        }
        if (problem != null) {
            IJ.error(TITLE, problem);
            return DONE;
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
            return flags | DOES_STACKS;  // nobody to ask
        }
        return IJ.setupDialog(imp, flags);
    }

    @Override
    public void setNPasses(int nPasses) {
        passes = nPasses;
        pass = 0;
    }

    @Override
    public void run(ImageProcessor ip) {
        if (failed) {
            return;
        }
        try {
            if (settings.operation == DrovelSettings.Operation.SMOOTH_VOLUME) {
                smoothVolumes(ip);
            } else {
                processSlice(ip);
            }
        } catch (DrovelProgress.Cancelled e) {
            // The library left the call's array as it was; nothing was written back.
            failed = true;
            IJ.resetEscape();
            IJ.showProgress(1.0);
            IJ.showStatus(TITLE + " cancelled");
        } catch (IllegalArgumentException e) {
            failed = true;
            IJ.error(TITLE, "The drovel library refused the call:\n" + e.getMessage());
        } catch (UnsatisfiedLinkError e) {
            failed = true;
            IJ.error(TITLE, "This drovel library lacks the operation \"" + settings.operation.label
                    + "\":\n" + e.getMessage());
        } catch (OutOfMemoryError e) {
            // The library names what it could not allocate; the JVM's own
            // errors name nothing, and then ImageJ's generic message serves.
            failed = true;
            if (e.getMessage() != null) {
                IJ.error(TITLE, "Not enough memory:\n" + e.getMessage());
            } else {
                IJ.outOfMemory(TITLE);
            }
        } finally {
            DrovelProgress.endCall();
            pass++;
        }
    }

    /** Slice smoothing and the edge operations: one native call per slice. */
    private void processSlice(ImageProcessor ip) {
        DrovelSettings s = settings;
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
        DrovelProgress.sliceStarts(task, pass, passes);
        int bt = (int) s.brightnessThreshold;
        int threads = Prefs.getThreads();  // Edit > Options > Memory & Threads
        switch (s.operation) {
            case SMOOTH_SLICES:
                DrovelProgress.slicesCall(task, pass, passes);
                if (wide != null) {
                    drovel_smoothing2d_threaded_u16(s.flat, wide, (float) s.distanceThreshold,
                            bt, w, h, 1, s.excludeCentre, threads);
                } else {
                    drovel_smoothing2d_threaded(s.flat, narrow, (float) s.distanceThreshold, bt,
                            w, h, 1, s.excludeCentre, threads);
                }
                break;
            case DETECT_EDGES:
            case EDGE_STRENGTH:
                boolean strength = s.operation == DrovelSettings.Operation.EDGE_STRENGTH;
                boolean thin = !strength && s.thin;
                int mode = strength ? 0 : s.drawingMode();
                if (wide != null) {
                    drovel_edges_threaded_u16(s.smallEdgeMask(), wide, strength, thin,
                            (int) s.geometricThreshold, bt, w, h, mode, threads);
                } else {
                    drovel_edges_threaded(s.smallEdgeMask(), narrow, strength, thin,
                            (int) s.geometricThreshold, bt, w, h, mode, threads);
                }
                DrovelProgress.partsDone(pass + 1, passes);
                if (wide != null) {
                    // Black 0 and white 65535 (strength up to 65535): show the type's range.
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
    }

    /**
     * Volume smoothing: the slices of each volume (each channel and time
     * point of a hyperstack) go into one array for one native call.
     */
    private void smoothVolumes(ImageProcessor ip) {
        DrovelSettings s = settings;
        ImageStack stack = imp.getStack();
        int w = imp.getWidth();
        int h = imp.getHeight();
        int depth = imp.getNSlices();
        int channels = imp.getNChannels();
        int frames = imp.getNFrames();
        if (channels * depth * frames != stack.getSize()) {
            depth = stack.getSize();
            channels = 1;
            frames = 1;
        }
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
        int parts = channels * frames;
        for (int t = 0; t < frames; t++) {
            for (int c = 0; c < channels; c++) {
                int part = t * channels + c;
                for (int z = 0; z < depth; z++) {
                    Object slice = stack.getPixels(imp.getStackIndex(c + 1, z + 1, t + 1));
                    System.arraycopy(slice, 0, volume, z * plane, plane);
                }
                DrovelProgress.volumeCall(task, part, parts, depth, s.flat ? 1 : 0);
                if (wide) {
                    drovel_smoothing3d_threaded_u16(s.flat, wideVolume,
                            (float) s.distanceThreshold, (int) s.brightnessThreshold, w, h, depth,
                            s.excludeCentre, Prefs.getThreads());
                } else {
                    drovel_smoothing3d_threaded(s.flat, narrowVolume,
                            (float) s.distanceThreshold, (int) s.brightnessThreshold, w, h, depth,
                            s.excludeCentre, Prefs.getThreads());
                }
                DrovelProgress.endCall();
                for (int z = 0; z < depth; z++) {
                    Object slice = stack.getPixels(imp.getStackIndex(c + 1, z + 1, t + 1));
                    DrovelPixels.copyInside(volume, z * plane, slice, w, r, mask);
                }
            }
        }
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
        IJ.showMessage("About " + TITLE,
                "Drovel Filter: structure-preserving smoothing and edge detection\n"
                        + "of 8-bit and 16-bit images and stacks, by the drovel native library.\n \n"
                        + "Every pixel is compared in brightness with the pixels of a small\n"
                        + "mask around it; only similar pixels are averaged, so region\n"
                        + "boundaries stay sharp, and where the similar area falls short\n"
                        + "an edge is found.\n \n"
                        + "Native library: "
                        + (librarySource != null ? librarySource : loadFailure));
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
