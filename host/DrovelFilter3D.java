/**
 * Host class of the drovel native library: structure-preserving smoothing of
 * 8-bit stacks and volumes, and edge detection.
 *
 * <p>Images are byte arrays, x fastest, then rows, then slices; the natives
 * work in place. The library reports progress of the smoothing through
 * {@link #setProgress}, which hands it to the listener set with
 * {@link #setProgressListener}.
 */
public class DrovelFilter3D {
    static {
        System.loadLibrary("drovel");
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
}
