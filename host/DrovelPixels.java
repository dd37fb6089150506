import ij.ImagePlus;
import ij.ImageStack;
import java.awt.Rectangle;

/**
 * Moves pixels between ImageJ's slices (one array each: byte[] for 8-bit,
 * short[] for 16-bit, float[] for 32-bit, int[] for RGB) and the arrays the
 * library works on, writing results back only inside the selection.
 */
final class DrovelPixels {
    /** The largest Java array the common JVMs allocate. */
    static final long MAX_ARRAY_LENGTH = Integer.MAX_VALUE - 8;

    private DrovelPixels() {}

    /** True when the rectangle covers the whole width x height image. */
    static boolean coversAll(Rectangle r, int width, int height) {
        return r.x <= 0 && r.y <= 0 && r.x + r.width >= width && r.y + r.height >= height;
    }

    /** A copy of a slice's pixel array (byte[], short[], float[] or int[]). */
    static Object copy(Object pixels) {
        if (pixels instanceof short[]) {
            return ((short[]) pixels).clone();
        } else if (pixels instanceof float[]) {
            return ((float[]) pixels).clone();
        } else if (pixels instanceof int[]) {
            return ((int[]) pixels).clone();
        }
        return ((byte[]) pixels).clone();
    }

    /**
     * Copies the pixels of `from` (a slice at `offset` of a larger array of
     * the same type, byte[] or short[]) into `to` inside rectangle r and,
     * when a mask of r's size is given, only where the mask is not 0: run by
     * run of the mask, so that one loop serves both types.
     */
    static void copyInside(Object from, int offset, Object to, int width, Rectangle r,
            byte[] mask) {
        for (int y = r.y; y < r.y + r.height; y++) {
            int row = y * width;
            if (mask == null) {
                System.arraycopy(from, offset + row + r.x, to, row + r.x, r.width);
                continue;
            }
            int m = (y - r.y) * r.width - r.x;
            int end = r.x + r.width;
            for (int x = r.x; x < end;) {
                if (mask[m + x] == 0) {
                    x++;
                    continue;
                }
                int start = x;
                while (x < end && mask[m + x] != 0) {
                    x++;
                }
                System.arraycopy(from, offset + row + start, to, row + start, x - start);
            }
        }
    }

    /**
     * {min, max} of a 16-bit image's samples, read as unsigned: over every
     * slice of a stack in memory; over the shown slice of a virtual stack,
     * whose slices would each have to be read from disk.
     */
    static int[] range16(ImagePlus imp) {
        ImageStack stack = imp.getStack();
        int min = 65535;
        int max = 0;
        int first = stack.isVirtual() ? imp.getCurrentSlice() : 1;
        int last = stack.isVirtual() ? first : stack.getSize();
        for (int i = first; i <= last; i++) {
            Object pixels = stack.isVirtual() ? imp.getProcessor().getPixels() : stack.getPixels(i);
            for (short s : (short[]) pixels) {
                int v = s & 0xffff;
                min = Math.min(min, v);
                max = Math.max(max, v);
            }
        }
        return max < min ? new int[] {0, 0} : new int[] {min, max};
    }

    /**
     * Voxels (array elements) of a width x height x depth volume, or -1 when
     * it cannot be one Java array.
     */
    static long volumeLength(int width, int height, int depth) {
        long length = (long) width * height * depth;
        return length > MAX_ARRAY_LENGTH ? -1 : length;
    }
}
