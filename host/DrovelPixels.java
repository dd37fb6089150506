import java.awt.Rectangle;

/**
 * Moves 8-bit pixels between ImageJ's slices (one byte array each) and the
 * arrays the library works on, writing results back only inside the
 * selection.
 */
final class DrovelPixels {
    /** The largest Java array the common JVMs allocate. */
    static final long MAX_ARRAY_LENGTH = Integer.MAX_VALUE - 8;

    private DrovelPixels() {}

    /** True when the rectangle covers the whole width x height image. */
    static boolean coversAll(Rectangle r, int width, int height) {
        return r.x <= 0 && r.y <= 0 && r.x + r.width >= width && r.y + r.height >= height;
    }

    /**
     * Copies the pixels of `from` (a slice at `offset` of a larger array)
     * into `to` inside rectangle r and, when a mask of r's size is given,
     * only where the mask is not 0.
     */
    static void copyInside(byte[] from, int offset, byte[] to, int width, Rectangle r,
            byte[] mask) {
        for (int y = r.y; y < r.y + r.height; y++) {
            int row = y * width;
            if (mask == null) {
                System.arraycopy(from, offset + row + r.x, to, row + r.x, r.width);
                continue;
            }
            int m = (y - r.y) * r.width;
            for (int x = r.x; x < r.x + r.width; x++, m++) {
                if (mask[m] != 0) {
                    to[row + x] = from[offset + row + x];
                }
            }
        }
    }

    /**
     * Bytes of a width x height x depth volume, or -1 when it cannot be one
     * Java array.
     */
    static long volumeLength(int width, int height, int depth) {
        long length = (long) width * height * depth;
        return length > MAX_ARRAY_LENGTH ? -1 : length;
    }
}
