import ij.ImagePlus;
import ij.process.ColorProcessor;
import ij.process.FloatProcessor;
import ij.process.ImageProcessor;
import ij.process.ShortProcessor;
import java.awt.Rectangle;

/**
 * The planes the library works on for each kind of ImageJ image, and the
 * way back: 8-bit and 16-bit slices as they are; a 32-bit slice as 16-bit
 * levels over a range lo..hi, mapped back afterwards; an RGB slice as its
 * three 8-bit channels.
 *
 * <p>The 32-bit mapping is the one of the Python binding's data_range, in
 * the same double arithmetic, so that both give the same numbers: a sample
 * v becomes the level rint((v - lo) / (hi - lo) * 65535) (ties to even),
 * clipped to 0..65535, NaN the level 0; a level q comes back as
 * (float) (lo + q * (hi - lo) / 65535); NaN pixels stay NaN.
 */
final class DrovelSamples {
    enum Kind {
        GRAY8, GRAY16, FLOAT, RGB;

        /** The library's planes are short[] (its 16-bit natives), else byte[]. */
        boolean wide() {
            return this == GRAY16 || this == FLOAT;
        }

        /** Planes per slice: an RGB slice's three channels, else one. */
        int channels() {
            return this == RGB ? 3 : 1;
        }

        /** Bits whose brightness rules apply: an RGB channel's are 8-bit ones. */
        int bits() {
            switch (this) {
                case GRAY16:
                    return 16;
                case FLOAT:
                    return 32;
                default:
                    return 8;
            }
        }
    }

    private DrovelSamples() {}

    static Kind kind(ImagePlus imp) {
        switch (imp.getBitDepth()) {
            case 16:
                return Kind.GRAY16;
            case 32:
                return Kind.FLOAT;
            case 24:
                return Kind.RGB;
            default:
                return Kind.GRAY8;
        }
    }

    static Kind kind(ImageProcessor ip) {
        if (ip instanceof ShortProcessor) {
            return Kind.GRAY16;
        }
        if (ip instanceof FloatProcessor) {
            return Kind.FLOAT;
        }
        return ip instanceof ColorProcessor ? Kind.RGB : Kind.GRAY8;
    }

    /**
     * Channel c of a slice's pixels as a plane for the library: for 8-bit and
     * 16-bit slices the pixels themselves unless `copy` is asked for; 32-bit
     * pixels as levels over range {lo, hi}.
     */
    static Object plane(Kind kind, Object pixels, int c, double[] range, boolean copy) {
        switch (kind) {
            case GRAY8:
            case GRAY16:
                return copy ? DrovelPixels.copy(pixels) : pixels;
            case FLOAT:
                return quantise((float[]) pixels, range[0], range[1]);
            default:
                int[] rgb = (int[]) pixels;
                int shift = 16 - 8 * c;
                byte[] channel = new byte[rgb.length];
                for (int i = 0; i < rgb.length; i++) {
                    channel[i] = (byte) (rgb[i] >> shift);
                }
                return channel;
        }
    }

    /**
     * Writes the plane `from` (the slice at `offset` of a larger array) back
     * into channel c of the slice's pixels `to`, inside r and, with a mask of
     * r's size, only where it is not 0. A 32-bit slice's levels map back over
     * range; its NaN pixels stay NaN.
     */
    static void put(Kind kind, Object from, int offset, int c, Object to, int width, Rectangle r,
            byte[] mask, double[] range) {
        if (kind == Kind.GRAY8 || kind == Kind.GRAY16) {
            DrovelPixels.copyInside(from, offset, to, width, r, mask);
            return;
        }
        for (int y = r.y; y < r.y + r.height; y++) {
            int m = (y - r.y) * r.width - r.x;
            for (int x = r.x; x < r.x + r.width; x++) {
                if (mask != null && mask[m + x] == 0) {
                    continue;
                }
                int i = y * width + x;
                if (kind == Kind.FLOAT) {
                    float[] f = (float[]) to;
                    if (!Float.isNaN(f[i])) {
                        f[i] = level((((short[]) from)[offset + i]) & 0xffff, range[0], range[1]);
                    }
                } else {
                    int shift = 16 - 8 * c;
                    int[] rgb = (int[]) to;
                    int v = ((byte[]) from)[offset + i] & 0xff;
                    rgb[i] = (rgb[i] & ~(0xff << shift)) | (v << shift);
                }
            }
        }
    }

    /** 16-bit levels of float samples over lo..hi (see the class comment). */
    static short[] quantise(float[] samples, double lo, double hi) {
        short[] levels = new short[samples.length];
        double span = hi - lo;
        for (int i = 0; i < samples.length; i++) {
            float v = samples[i];
            if (v != v) {
                continue;  // NaN: level 0, as lo
            }
            double x = Math.rint((v - lo) / span * 65535.0);
            levels[i] = (short) (x < 0 ? 0 : x > 65535 ? 65535 : (int) x);
        }
        return levels;
    }

    /** The sample that level q (0..65535) stands for over lo..hi. */
    static float level(int q, double lo, double hi) {
        return (float) (lo + q * (hi - lo) / 65535);
    }

    /**
     * A brightness threshold in the image's units as 16-bit levels over
     * lo..hi: round(bt * 65535 / (hi - lo)), halves up, at least the
     * library's least and at most 65535 (a threshold beyond the whole range
     * weighs every level alike as 65535 does nearly).
     */
    static int levels(double bt, double[] range, int least) {
        long q = Math.round(bt * 65535 / (range[1] - range[0]));
        return (int) Math.max(least, Math.min(65535, q));
    }

    /**
     * {lo, hi} over which float samples are quantised: the given lo..hi, or,
     * when that holds no span (a constant image, or nothing but NaN), a span
     * above lo that maps every sample to level 0.
     */
    static double[] span(double lo, double hi) {
        if (!(lo <= hi) || Double.isInfinite(lo) || Double.isInfinite(hi)) {
            lo = 0;
            hi = 1;
        }
        if (!(hi > lo)) {
            hi = lo + Math.max(1, Math.ulp(lo) * 65536);
        }
        return new double[] {lo, hi};
    }

    /** {min, max} of the finite samples of float slices, or {NaN, NaN} when none is. */
    static double[] finiteRange(Iterable<float[]> slices) {
        double min = Double.POSITIVE_INFINITY;
        double max = Double.NEGATIVE_INFINITY;
        for (float[] slice : slices) {
            for (float v : slice) {
                if (v - v == 0) {  // false for NaN and the infinities
                    if (v < min) {
                        min = v;
                    }
                    if (v > max) {
                        max = v;
                    }
                }
            }
        }
        return max < min ? new double[] {Double.NaN, Double.NaN} : new double[] {min, max};
    }
}
