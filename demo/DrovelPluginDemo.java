import ij.IJ;
import ij.ImagePlus;
import ij.Macro;
import ij.WindowManager;
import ij.io.FileSaver;
import ij.plugin.MontageMaker;
import java.io.File;
import java.util.HashMap;
import java.util.Map;

/**
 * Runs the Drovel Filter plugin in a headless ImageJ on a real stack, each
 * operation as a macro would (the same options a macro's run() passes), and
 * writes every result as a TIFF stack and a PNG montage of its slices.
 *
 * <pre>DrovelPluginDemo stack.tif out-dir</pre>
 */
public class DrovelPluginDemo {
    private static final String EDGES = "operation=[Detect edges] brightness_threshold=20 "
            + "edge_mask=37-pixel thin_edges geometric_threshold=2775 white_rings stack";

    // Name of the result, the options, and the result it starts from (null: the stack).
    private static final String[][] RUNS = {
        {"plugin_smoothed_slices", "operation=[Smooth slice by slice] distance_threshold=1.5 "
                + "brightness_threshold=20 leave_out_centre stack", null},
        {"plugin_smoothed_volume", "operation=[Smooth as a volume] distance_threshold=1 "
                + "brightness_threshold=20 leave_out_centre", null},
        {"plugin_edges", EDGES, null},
        {"plugin_edge_strength", "operation=[Edge strength] brightness_threshold=20 "
                + "edge_mask=37-pixel geometric_threshold=2775 stack", null},
        {"plugin_edges_of_smoothed_volume", EDGES, "plugin_smoothed_volume"},
    };

    public static void main(String[] args) throws Exception {
        File out = new File(args[1]);
        if (!out.isDirectory() && !out.mkdirs()) {
            throw new IllegalStateException("cannot make " + out);
        }
        ImagePlus original = IJ.openImage(args[0]);
        if (original == null) {
            throw new IllegalStateException("cannot open " + args[0]);
        }
        System.out.println("Drovel Filter on " + args[0] + ": " + original.getWidth() + " x "
                + original.getHeight() + " x " + original.getStackSize());
        saveMontage(original, new File(out, "plugin_original.png"));
        int[] reports = new int[1];
        DrovelFilter3D.setProgressListener((current, maximum) -> reports[0]++);
        Map<String, ImagePlus> results = new HashMap<>();
        for (String[] run : RUNS) {
            ImagePlus imp = (run[2] == null ? original : results.get(run[2])).duplicate();
            imp.setTitle(run[0]);
            System.out.println((run[2] == null ? "" : run[2] + ", then ")
                    + "run(\"Drovel Filter...\", \"" + run[1] + "\");");
            long start = System.nanoTime();
            reports[0] = 0;
            runAsMacro(imp, run[1]);
            System.out.printf("  %.0f ms, %d progress reports from the library%n",
                    (System.nanoTime() - start) / 1e6, reports[0]);
            new FileSaver(imp).saveAsTiffStack(new File(out, run[0] + ".tif").getPath());
            saveMontage(imp, new File(out, run[0] + ".png"));
            results.put(run[0], imp);
        }
        System.out.println("Wrote plugin_original.png and, for each run, a .tif stack and a .png"
                + " montage in " + out);
        System.exit(0);
    }

    /** ImageJ hands macro options to threads whose name starts with Run$_. */
    private static void runAsMacro(ImagePlus imp, String options) throws InterruptedException {
        Thread t = new Thread(() -> {
            WindowManager.setTempCurrentImage(imp);
            Macro.setOptions(Thread.currentThread(), options);
            IJ.runPlugIn("Drovel Filter...", "DrovelFilter3D", "");
        }, "Run$_drovel_demo");
        t.start();
        t.join();
    }

    /** The slices side by side, 6 to a row, with a white line between them. */
    private static void saveMontage(ImagePlus imp, File file) {
        int n = imp.getStackSize();
        int columns = Math.min(n, 6);
        int rows = (n + columns - 1) / columns;
        ImagePlus montage = n == 1 ? imp
                : new MontageMaker().makeMontage2(imp, columns, rows, 1.0, 1, n, 1, 2, false);
        new FileSaver(montage).saveAsPng(file.getPath());  // IJ.saveAs needs menus, so a display
    }
}
