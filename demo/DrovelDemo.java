import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Smooths the bundled MRI stack through the host class, slice by slice and
 * as a volume, showing progress, and writes before/after montages as PGM.
 *
 * <pre>DrovelDemo samples-dir out-dir</pre>
 */
public class DrovelDemo {
    private static final int X = 128, Y = 96, Z = 24, COLUMNS = 6;

    public static void main(String[] args) throws IOException {
        Path samples = Paths.get(args[0]);
        Path out = Paths.get(args[1]);
        Files.createDirectories(out);
        byte[] stack = Files.readAllBytes(samples.resolve("epi_128x96x24.u8"));
        writeMontage(out.resolve("epi_original.pgm"), stack);

        DrovelFilter3D.setProgressListener((current, maximum) ->
                System.out.printf("\r  progress %d / %d", current, maximum));

        byte[] slices = stack.clone();
        System.out.println("Smoothing 24 slices of 128 x 96, dt 1.5, bt 20, centre left out:");
        long t0 = System.nanoTime();
        DrovelFilter3D.drovel_smoothing2d(false, slices, 1.5f, 20, X, Y, Z, true);
        System.out.printf("%n  %.1f ms%n", (System.nanoTime() - t0) / 1e6);
        writeMontage(out.resolve("epi_smoothed_2d.pgm"), slices);

        byte[] volume = stack.clone();
        System.out.println("Smoothing the volume 128 x 96 x 24, dt 1, bt 20, centre left out:");
        t0 = System.nanoTime();
        DrovelFilter3D.drovel_smoothing3d(false, volume, 1f, 20, X, Y, Z, true);
        System.out.printf("%n  %.1f ms%n", (System.nanoTime() - t0) / 1e6);
        writeMontage(out.resolve("epi_smoothed_3d.pgm"), volume);
        System.out.println("Wrote " + out.resolve("epi_original.pgm") + ", epi_smoothed_2d.pgm, epi_smoothed_3d.pgm");
    }

    /** Tiles the slices, COLUMNS to a row, into one greyscale picture. */
    private static void writeMontage(Path file, byte[] stack) throws IOException {
        int rows = (Z + COLUMNS - 1) / COLUMNS;
        int width = X * COLUMNS, height = Y * rows;
        byte[] pixels = new byte[width * height];
        for (int z = 0; z < Z; z++) {
            int left = (z % COLUMNS) * X, top = (z / COLUMNS) * Y;
            for (int y = 0; y < Y; y++) {
                System.arraycopy(stack, (z * Y + y) * X, pixels, (top + y) * width + left, X);
            }
        }
        try (OutputStream os = Files.newOutputStream(file)) {
            os.write(("P5\n" + width + " " + height + "\n255\n").getBytes(StandardCharsets.US_ASCII));
            os.write(pixels);
        }
    }
}
