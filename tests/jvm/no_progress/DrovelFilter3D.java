/** A host class with the natives but without setProgress. */
public class DrovelFilter3D {
    static {
        System.loadLibrary("drovel");
    }

    public static native void drovel_smoothing2d(boolean three_by_three, byte[] image, float dt,
            int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    public static native void drovel_smoothing3d(boolean three_by_three, byte[] image, float dt,
            int bt, int x_size, int y_size, int z_size, boolean exclude_centre);

    public static native void drovel_edges(boolean three_by_three, byte[] image, boolean principle,
            boolean thin, int max_no, int bt, int x_size, int y_size, int drawing_mode);

    public static native void drovel_smoothing2d_u16(boolean three_by_three, short[] image,
            float dt, int bt, int x_size, int y_size, int z_size, boolean exclude_centre);
}
