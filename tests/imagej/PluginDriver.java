import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Macro;
import ij.Undo;
import ij.WindowManager;
import ij.gui.GenericDialog;
import ij.gui.OvalRoi;
import ij.gui.ProgressBar;
import ij.gui.Roi;
import ij.plugin.FileInfoVirtualStack;
import java.awt.event.KeyEvent;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.net.URL;
import java.nio.ByteBuffer;
import java.net.URLClassLoader;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Runs the Drovel Filter in a headless ImageJ the way a macro does, for the
 * plugin tests: the command runs on a thread named like a macro's, with the
 * options set for that thread. Prints every value ImageJ's progress bar
 * receives, and whether the plugin or ImageJ itself sent it, and everything
 * ImageJ prints (its messages, headless), and the display range after the
 * run, then writes the image's slices one after the other (16-bit and
 * wider samples little-endian). --16-bit converts the whole stack without
 * scaling (0..255 stay 0..255); --32-bit and --rgb convert the shown slice;
 * --float=SCALE,OFFSET makes every slice 32-bit, v * SCALE + OFFSET, with
 * --nan=INDEX,... those samples of the stack NaN and --display=LO,HI its
 * display range; --rgb-stack makes each slice RGB with red v, green 255 - v
 * and blue v / 2, --grey-rgb with all three v; --colour-table makes the
 * shown slice 8-bit indexed colour.
 *
 * <pre>
 * PluginDriver run IMAGE OPTIONS|- OUT [--16-bit|--32-bit|--rgb|--float=S,O|--rgb-stack|--grey-rgb
 *                                      |--colour-table] [--nan=I,...] [--display=LO,HI]
 *                                      [--slice=N] [--rect=x,y,w,h]
 *                                      [--oval=x,y,w,h] [--write-mask=PATH] [--undo]
 *                                      [--hyperstack=channels,slices,frames] [--virtual]
 *                                      [--escape-at-progress --then=OPTIONS]
 *                                      [--escape-at-poll]
 *                                      [--arm-allocation-failure] [--threads=N]
 *                                      [--voxel-size=width,height,depth]
 *                                      (Esc at the plugin's first progress report, then
 *                                      a second run with OPTIONS on the same image; or
 *                                      Esc from within the library's first stop poll)
 * PluginDriver huge OPTIONS              (a 2048 x 2048 x 512 stack of shared slices)
 * PluginDriver twice JAR IMAGE OUT1 OUT2 (the plugin from two class loaders)
 * PluginDriver menus                     (with a display: where the commands are)
 * PluginDriver about                     (the About box's text)
 * PluginDriver interactive IMAGE OUT yes|no|none [choice|number|check:INDEX=VALUE...]
 *                                        [slice:N] [preview] [ok error] [browse] [reopen]
 *                                        [escape] [edit] [note] [status:TEXT] [cancel] [float]
 *                                        [rgb]
 *                                        [hold-preview preview-start await-held release
 *                                        preview-wait]
 *                                        (with a display: fills in the dialog, clicks OK,
 *                                        answers the stack question, prints the recording)
 * </pre>
 */
public class PluginDriver {
    /** Set by --escape-at-progress: the plugin's next progress report presses Esc. */
    static volatile boolean pressEscape;
    static boolean armAllocationFailure;
    /** Set by --escape-at-poll. */
    static boolean escapeAtPoll;
    /** Kept so that the arming buffer is not freed before the call. */
    static ByteBuffer armingBuffer;

    /** Prints what the progress bar is shown; installed by hand, as ImageJ has no window. */
    static final class RecordingBar extends ProgressBar {
        private static final long serialVersionUID = 1L;

        RecordingBar() {
            super(100, 10);
        }

        @Override
        public void show(double progress) {
            record(progress);
        }

        @Override
        public void show(double progress, boolean showInBatchMode) {
            record(progress);
        }

        /** "progress VALUE plugin" when the plugin's code asked, else "progress VALUE imagej". */
        private static void record(double progress) {
            boolean fromPlugin = false;
            for (StackTraceElement e : Thread.currentThread().getStackTrace()) {
                fromPlugin |= e.getClassName().startsWith("Drovel");
            }
            System.out.println("progress " + progress + (fromPlugin ? " plugin" : " imagej"));
            if (fromPlugin && pressEscape) {
                pressEscape = false;
                System.out.println("pressing Esc");
                IJ.setKeyDown(KeyEvent.VK_ESCAPE);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "run":
                runOnImage(args);
                break;
            case "huge":
                runOnHugeStack(args[1]);
                break;
            case "twice":
                runFromTwoLoaders(args);
                break;
            case "menus":
                printDrovelMenus();
                break;
            case "about":
                IJ.runPlugIn("DrovelFilter3D", "about");  // headless: the message on stdout
                break;
            case "interactive":
                runInteractively(args);
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done");
        System.exit(0);  // ImageJ may leave AWT threads behind
    }

    private static void runOnImage(String[] args) throws Exception {
        boolean virtual = Arrays.asList(args).contains("--virtual");
        ImagePlus imp = virtual ? FileInfoVirtualStack.openVirtual(args[1]) : IJ.openImage(args[1]);
        if (imp == null) {
            throw new IOException("cannot open " + args[1]);
        }
        boolean undo = false;
        String then = null;
        for (String a : Arrays.asList(args).subList(4, args.length)) {
            if (a.equals("--16-bit")) {
                new ij.process.StackConverter(imp).convertToGray16();
            } else if (a.equals("--32-bit")) {
                imp = new ImagePlus(imp.getTitle(), imp.getProcessor().convertToFloat());
            } else if (a.equals("--rgb")) {
                imp = new ImagePlus(imp.getTitle(), imp.getProcessor().convertToRGB());
            } else if (a.startsWith("--float=")) {
                String[] f = a.substring(8).split(",");
                imp = floatStack(imp, Float.parseFloat(f[0]), Float.parseFloat(f[1]));
            } else if (a.startsWith("--nan=")) {
                int plane = imp.getWidth() * imp.getHeight();
                for (int i : numbers(a.substring(6))) {
                    ((float[]) imp.getStack().getPixels(i / plane + 1))[i % plane] = Float.NaN;
                }
            } else if (a.startsWith("--display=")) {
                String[] d = a.substring(10).split(",");
                imp.setDisplayRange(Double.parseDouble(d[0]), Double.parseDouble(d[1]));
            } else if (a.equals("--rgb-stack") || a.equals("--grey-rgb")) {
                imp = rgbStack(imp, a.equals("--grey-rgb"));
            } else if (a.equals("--colour-table")) {
                // The shown slice in RGB, then indexed: a palette, not grey levels.
                imp = new ImagePlus(imp.getTitle(), rgbStack(imp, false).getProcessor());
                new ij.process.ImageConverter(imp).convertRGBtoIndexedColor(256);
            } else if (a.startsWith("--slice=")) {
                imp.setSlice(Integer.parseInt(a.substring(8)));
            } else if (a.startsWith("--rect=")) {
                int[] r = numbers(a.substring(7));
                imp.setRoi(new Roi(r[0], r[1], r[2], r[3]));
            } else if (a.startsWith("--oval=")) {
                int[] r = numbers(a.substring(7));
                imp.setRoi(new OvalRoi(r[0], r[1], r[2], r[3]));
            } else if (a.startsWith("--write-mask=")) {
                writeMask(imp, a.substring(13));
            } else if (a.startsWith("--hyperstack=")) {
                int[] d = numbers(a.substring(13));
                imp.setDimensions(d[0], d[1], d[2]);
                imp.setOpenAsHyperStack(true);
            } else if (a.startsWith("--voxel-size=")) {
                String[] size = a.substring(13).split(",");
                ij.measure.Calibration cal = imp.getCalibration();
                cal.pixelWidth = Double.parseDouble(size[0]);
                cal.pixelHeight = Double.parseDouble(size[1]);
                cal.pixelDepth = Double.parseDouble(size[2]);
            } else if (a.startsWith("--threads=")) {
                ij.Prefs.setThreads(Integer.parseInt(a.substring(10)));
            } else if (a.equals("--virtual")) {
                continue;  // opened so above
            } else if (a.equals("--undo")) {
                undo = true;
            } else if (a.equals("--arm-allocation-failure")) {
                armAllocationFailure = true;
            } else if (a.equals("--escape-at-progress")) {
                pressEscape = true;
            } else if (a.equals("--escape-at-poll")) {
                escapeAtPoll = true;
            } else if (a.startsWith("--then=")) {
                then = a.substring(7);
            } else {
                throw new IllegalArgumentException(a);
            }
        }
        final ImagePlus image = imp;
        final boolean thenUndo = undo;
        installRecordingBar();  // after opening, which shows progress of its own
        runAsMacro(args[2].equals("-") ? null : args[2], () -> {
            if (armAllocationFailure) {
                // On the thread of the native call: the preloaded allocator
                // then fails that call's allocation of the size it was given.
                armingBuffer = ByteBuffer.allocateDirect(7340040);
            }
            if (escapeAtPoll) {
                pressEscapeAtFirstPoll();
            }
            IJ.runPlugIn("Drovel Filter...", "DrovelFilter3D", "");
            if (thenUndo) {
                Undo.undo();
            }
        }, image);
        if (then != null) {
            System.out.println("escape pending " + IJ.escapePressed());
            runAsMacro(then, () -> IJ.runPlugIn("Drovel Filter...", "DrovelFilter3D", ""), image);
        }
        System.out.println("display " + image.getDisplayRangeMin() + " "
                + image.getDisplayRangeMax());
        writeSlices(image, args[3]);
    }

    /** The 8-bit stack as 32-bit slices, each sample v * scale + offset in float arithmetic. */
    private static ImagePlus floatStack(ImagePlus imp, float scale, float offset) {
        ImageStack in = imp.getStack();
        ImageStack out = new ImageStack(imp.getWidth(), imp.getHeight());
        for (int i = 1; i <= in.getSize(); i++) {
            byte[] b = (byte[]) in.getPixels(i);
            float[] f = new float[b.length];
            for (int k = 0; k < b.length; k++) {
                f[k] = (b[k] & 0xff) * scale + offset;
            }
            out.addSlice(in.getSliceLabel(i), f);
        }
        ImagePlus result = new ImagePlus(imp.getTitle(), out);
        result.setCalibration(imp.getCalibration());
        return result;
    }

    /** The 8-bit stack as RGB slices: red v, green 255 - v, blue v / 2; or grey, all v. */
    private static ImagePlus rgbStack(ImagePlus imp, boolean grey) {
        ImageStack in = imp.getStack();
        ImageStack out = new ImageStack(imp.getWidth(), imp.getHeight());
        for (int i = 1; i <= in.getSize(); i++) {
            byte[] b = (byte[]) in.getPixels(i);
            int[] rgb = new int[b.length];
            for (int k = 0; k < b.length; k++) {
                int v = b[k] & 0xff;
                rgb[k] = grey ? 0xff000000 | v * 0x010101
                        : 0xff000000 | v << 16 | (255 - v) << 8 | v / 2;
            }
            out.addSlice(in.getSliceLabel(i), rgb);
        }
        ImagePlus result = new ImagePlus(imp.getTitle(), out);
        result.setCalibration(imp.getCalibration());
        return result;
    }

    /** Set by each report of the plugin's native calls, cleared by each stop poll. */
    private static volatile boolean reportedSinceAsked;
    private static volatile boolean escapeSent;

    /** A progress report of the plugin's, as the test hooks hear it. */
    private interface ProgressHook {
        void progress(int current, int maximum) throws Exception;
    }

    /**
     * Gives the plugin's listener (DrovelFilter3D.setProgressListener) a
     * hook: the listener's type is the plugin's own class, loaded by ImageJ's
     * plugin class loader, so it is reached by reflection.
     */
    private static void listenToProgress(ProgressHook hook) throws ReflectiveOperationException {
        Class<?> host = Class.forName("DrovelFilter3D", true, IJ.getClassLoader());
        Class<?> type = Class.forName("DrovelFilter3D$ProgressListener", true, IJ.getClassLoader());
        Object listener = java.lang.reflect.Proxy.newProxyInstance(type.getClassLoader(),
                new Class<?>[] {type}, (proxy, method, arguments) -> {
                    if (method.getName().equals("progress")) {
                        hook.progress((Integer) arguments[0], (Integer) arguments[1]);
                    }
                    return null;
                });
        host.getMethod("setProgressListener", type).invoke(null, listener);
    }

    /**
     * Presses Esc from within the library's first stop poll of the run on
     * this thread: the first time it asks whether to stop that does not
     * follow a report, so between two reports, inside a slice, whatever the
     * machine's speed. The request itself never stops; Esc does.
     */
    private static void pressEscapeAtFirstPoll() {
        try {
            listenToProgress((current, maximum) -> reportedSinceAsked = true);
            Class<?> host = Class.forName("DrovelFilter3D", true, IJ.getClassLoader());
            java.util.function.BooleanSupplier request = () -> {
                if (!reportedSinceAsked && !escapeSent) {
                    escapeSent = true;
                    System.out.println("pressing Esc at a poll");
                    IJ.setKeyDown(KeyEvent.VK_ESCAPE);
                }
                reportedSinceAsked = false;
                return false;
            };
            host.getMethod("setStopRequest", java.util.function.BooleanSupplier.class)
                    .invoke(null, request);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Runs the body on a thread whose name makes ImageJ hand it the macro options. */
    private static void runAsMacro(String options, Runnable body, ImagePlus imp)
            throws InterruptedException {
        Thread t = new Thread(() -> {
            WindowManager.setTempCurrentImage(imp);
            if (options != null) {
                Macro.setOptions(Thread.currentThread(), options);
            }
            try {
                body.run();
            } catch (RuntimeException e) {
                System.out.println("exception " + e);
            }
        }, "Run$_drovel_test");
        t.start();
        t.join();
    }

    /** 512 slices of 2048 x 2048 that all share one array: 2^31 bytes as a volume. */
    private static void runOnHugeStack(String options) throws Exception {
        byte[] slice = new byte[2048 * 2048];
        Arrays.fill(slice, (byte) 7);
        ImageStack stack = new ImageStack(2048, 2048);
        for (int i = 0; i < 512; i++) {
            stack.addSlice("", slice);
        }
        ImagePlus imp = new ImagePlus("huge", stack);
        installRecordingBar();
        runAsMacro(options, () -> IJ.runPlugIn("Drovel Filter...", "DrovelFilter3D", ""), imp);
        long changed = 0;
        for (byte b : slice) {
            changed += b != 7 ? 1 : 0;
        }
        System.out.println("changed " + changed);
    }

    /**
     * Loads the plugin's class from the jar with two class loaders, as
     * ImageJ does after Help>Refresh Menus, and smooths the image with each.
     */
    private static void runFromTwoLoaders(String[] args) throws Exception {
        ImagePlus imp = IJ.openImage(args[2]);
        URL jar = Paths.get(args[1]).toUri().toURL();
        for (int i = 0; i < 2; i++) {
            try (URLClassLoader loader = new URLClassLoader(new URL[] {jar},
                    PluginDriver.class.getClassLoader())) {
                Class<?> host = Class.forName("DrovelFilter3D", true, loader);
                if (host.getClassLoader() != loader) {
                    throw new IllegalStateException("DrovelFilter3D came from the class path");
                }
                Method source = host.getDeclaredMethod("librarySource");
                source.setAccessible(true);
                System.out.println("loader " + i + " library " + source.invoke(null));
                byte[] pixels = ((byte[]) imp.getProcessor().getPixels()).clone();
                Method smooth = host.getMethod("drovel_smoothing2d", boolean.class, byte[].class,
                        float.class, int.class, int.class, int.class, int.class, boolean.class);
                smooth.invoke(null, false, pixels, 2f, 20, imp.getWidth(), imp.getHeight(), 1,
                        true);
                try (OutputStream out = new FileOutputStream(args[3 + i])) {
                    out.write(pixels);
                }
            }
        }
        // Which copies of Highway's run-time library the process maps.
        for (String line : java.nio.file.Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int at = line.indexOf('/');
            if (at >= 0 && line.contains("libhwy")) {
                System.out.println("mapped " + line.substring(at));
            }
        }
    }

    /**
     * Starts ImageJ (not shown; needs a display) with the plugins of
     * -Dplugins.dir and prints the path of every menu item that names Drovel.
     */
    private static void printDrovelMenus() {
        ij.ImageJ imagej = new ij.ImageJ(ij.ImageJ.NO_SHOW);
        java.awt.MenuBar bar = ij.Menus.getMenuBar();
        for (int i = 0; i < bar.getMenuCount(); i++) {
            printItems(bar.getMenu(i), bar.getMenu(i).getLabel());
        }
        imagej.exitWhenQuitting(false);
        imagej.dispose();
    }

    /**
     * Runs the command from ImageJ with the recorder on, as a user would:
     * the dialog's fields are set (the INDEX-th choice, numeric field or
     * check box), OK is clicked and ImageJ's "Process all slices?" answered
     * (none: not asked). Further steps, in order:
     * slice:N shows stack image N before the command starts; preview ticks
     * Preview, waits for it and writes the shown slice to OUT.preview; ok
     * clicks OK where an error is expected, and error then prints "error
     * TEXT" for ImageJ's message, closes it and prints "fields ..." of the
     * dialog that opens again, whose fields the steps after it set; browse
     * (last) shows the last stack image while the run is in the library and
     * prints "browsed N while running" when the image moved there, and the
     * status line then and after the run ("status while running|after");
     * reopen
     * (last) opens the dialog once more after the run, prints its fields and
     * cancels it; escape presses Esc at the run's first progress report and
     * prints the status line once the run is over ("status after"), in place
     * of the recording. Prints "recorded LINE" for each line the recorder
     * wrote.
     */
    private static void runInteractively(String[] args) throws Exception {
        ij.ImageJ imagej = new ij.ImageJ(ij.ImageJ.NO_SHOW);
        imagej.exitWhenQuitting(false);
        new ij.plugin.frame.Recorder(false);
        ImagePlus imp = IJ.openImage(args[1]);
        List<String> steps = new ArrayList<>(Arrays.asList(args).subList(4, args.length));
        boolean browse = steps.remove("browse");
        if (browse) {
            holdVolumeRun();
        }
        boolean reopen = steps.remove("reopen");
        boolean escape = steps.remove("escape");
        if (escape) {
            pressEscapeAtFirstReport();
        }
        if (steps.remove("float")) {
            imp = floatStack(imp, 0.25f, -5f);  // as run's --float=0.25,-5
        }
        if (steps.remove("rgb")) {
            imp = rgbStack(imp, false);  // as run's --rgb-stack
        }
        for (String step : new ArrayList<>(steps)) {
            if (step.startsWith("slice:")) {
                imp.setSlice(Integer.parseInt(step.substring(6)));
                steps.remove(step);
            }
        }
        imp.show();
        IJ.doCommand("Drovel Filter...");  // as from the menu, on a thread of its own
        GenericDialog gd =
                (GenericDialog) waitForWindow(GenericDialog.class, "Drovel Filter", null);
        boolean edit = steps.remove("edit");
        if (edit) {
            holdVolumeRun();
        }
        for (String step : steps) {
            if (step.equals("preview")) {
                writePreview(gd, imp, args[2] + ".preview", true);
            } else if (step.equals("preview-start")) {
                tickPreview(gd);
            } else if (step.equals("preview-wait")) {
                writePreview(gd, imp, args[2] + ".preview", false);
            } else if (step.equals("hold-preview")) {
                holdFirstReport();
            } else if (step.equals("await-held")) {
                if (!previewHeld.await(120, java.util.concurrent.TimeUnit.SECONDS)) {
                    System.out.println("the preview never reported");
                }
            } else if (step.equals("release")) {
                previewReleased.countDown();
            } else if (step.equals("note")) {
                System.out.println("note " + noteText(gd));
            } else if (step.startsWith("status:")) {
                System.out.println("status now " + waitForStatus(step.substring(7)));
                java.awt.Checkbox box = gd.getPreviewCheckbox();
                waitUntil(() -> box.getLabel().contains("not updated"));
                System.out.println("preview label " + box.getLabel());
            } else if (step.equals("cancel")) {
                GenericDialog shown = gd;
                java.awt.EventQueue.invokeAndWait(() -> shown.actionPerformed(
                        new java.awt.event.ActionEvent(shown.getButtons()[1],
                                java.awt.event.ActionEvent.ACTION_PERFORMED, "Cancel")));
                System.out.println("dialog cancelled");
                return;
            } else if (step.equals("ok")) {
                clickOk(gd);
            } else if (step.equals("error")) {
                java.awt.Dialog message = waitForWindow(ij.gui.MessageDialog.class, "Drovel Filter",
                        null);
                System.out.println("error " + messageText(message).replace('\n', ' '));
                java.awt.EventQueue.invokeAndWait(message::dispose);
                gd = (GenericDialog) waitForWindow(GenericDialog.class, "Drovel Filter", gd);
                printFields(gd);
            } else {
                setField(gd, step);
            }
        }
        clickOk(gd);
        if (!args[3].equals("none")) {
            ij.gui.YesNoCancelDialog question = (ij.gui.YesNoCancelDialog)
                    waitForWindow(ij.gui.YesNoCancelDialog.class, "Process Stack?", null);
            String answer = args[3].equals("yes") ? "Yes" : "No";
            for (java.awt.Component c : question.getComponents()) {
                pressIfLabelled(question, c, answer);
            }
        }
        if (browse) {
            browseWhileRunning(imp);
        }
        if (edit) {
            editWhileRunning(imp, args[2]);
            return;
        }
        if (escape) {
            // A cancelled run records nothing. Its last word must come after
            // ImageJ's own, which ImageJ shows before it unlocks the image.
            waitForStatus("cancelled");
            ImagePlus running = imp;
            waitUntil(() -> !running.isLocked());
            System.out.println("status after " + waitForStatus("cancelled"));
            writeSlices(imp, args[2]);
            return;
        }
        // The recorder writes the command's line once the command is done.
        waitUntil(() -> ij.plugin.frame.Recorder.getInstance().getText().contains("Drovel Filter"));
        String recorded = ij.plugin.frame.Recorder.getInstance().getText();
        for (String line : recorded.split("\n")) {
            System.out.println("recorded " + line);
        }
        writeSlices(imp, args[2]);
        if (browse) {
            // The plugin's last word comes after ImageJ's own.
            System.out.println("status after " + waitForStatus(" took "));
        }
        if (reopen) {
            IJ.doCommand("Drovel Filter...");
            GenericDialog again = (GenericDialog) waitForWindow(GenericDialog.class,
                    "Drovel Filter", gd);
            printFields(again);
            java.awt.EventQueue.invokeAndWait(() -> again.actionPerformed(
                    new java.awt.event.ActionEvent(again.getButtons()[1],
                            java.awt.event.ActionEvent.ACTION_PERFORMED, "Cancel")));
        }
    }

    /**
     * Waits until `done` holds, for at most a minute. ImageJ announces none of
     * the states waited for (the status line, a lock, the recorder's text, a
     * check box's label), so they are looked at again every 50 ms.
     */
    private static void waitUntil(java.util.function.BooleanSupplier done)
            throws InterruptedException {
        for (int i = 0; i < 1200 && !done.getAsBoolean(); i++) {
            Thread.sleep(50);
        }
    }

    /** The status line once it holds `text`, or after a guard of a minute. */
    private static String waitForStatus(String text) throws InterruptedException {
        waitUntil(() -> ij.ImageJ.getStatusBarText().contains(text));
        return ij.ImageJ.getStatusBarText();
    }

    /** Presses Esc from the run's first progress report, through the plugin's listener. */
    private static void pressEscapeAtFirstReport() throws ReflectiveOperationException {
        listenToProgress((current, maximum) -> {
            if (!escapeSent) {
                escapeSent = true;
                System.out.println("pressing Esc");
                IJ.setKeyDown(KeyEvent.VK_ESCAPE);
            }
        });
    }

    private static void setField(GenericDialog gd, String field) throws Exception {
        String kind = field.substring(0, field.indexOf(':'));
        int index = Integer.parseInt(field.substring(kind.length() + 1, field.indexOf('=')));
        String value = field.substring(field.indexOf('=') + 1);
        java.awt.EventQueue.invokeAndWait(() -> {
            if (kind.equals("choice")) {
                java.awt.Choice choice = (java.awt.Choice) gd.getChoices().get(index);
                choice.select(value);
                gd.itemStateChanged(new java.awt.event.ItemEvent(choice,
                        java.awt.event.ItemEvent.ITEM_STATE_CHANGED, value,
                        java.awt.event.ItemEvent.SELECTED));
            } else if (kind.equals("number")) {
                java.awt.TextField text = (java.awt.TextField) gd.getNumericFields().get(index);
                text.setText(value);
                gd.textValueChanged(new java.awt.event.TextEvent(text,
                        java.awt.event.TextEvent.TEXT_VALUE_CHANGED));
            } else {
                java.awt.Checkbox box = (java.awt.Checkbox) gd.getCheckboxes().get(index);
                box.setState(value.equals("on"));
                gd.itemStateChanged(new java.awt.event.ItemEvent(box,
                        java.awt.event.ItemEvent.ITEM_STATE_CHANGED, box,
                        value.equals("on") ? java.awt.event.ItemEvent.SELECTED
                                : java.awt.event.ItemEvent.DESELECTED));
            }
        });
    }

    private static void clickOk(GenericDialog gd) throws Exception {
        java.awt.EventQueue.invokeAndWait(() -> gd.actionPerformed(
                new java.awt.event.ActionEvent(gd.getButtons()[0],
                        java.awt.event.ActionEvent.ACTION_PERFORMED, "OK")));
    }

    /**
     * "fields" and each numeric field's text, check box state and enabled
     * state: "(off)" for a disabled field whose text is greyed, "(off, not
     * grey)" for one that looks enabled.
     */
    private static void printFields(GenericDialog gd) {
        StringBuilder b = new StringBuilder("fields");
        for (Object o : gd.getNumericFields()) {
            java.awt.TextField t = (java.awt.TextField) o;
            boolean grey = java.awt.Color.GRAY.equals(t.getForeground());
            b.append(' ').append(t.getText())
                    .append(t.isEnabled() ? "" : grey ? "(off)" : "(off, not grey)");
        }
        b.append(" |");
        for (Object o : gd.getCheckboxes()) {
            java.awt.Checkbox c = (java.awt.Checkbox) o;
            b.append(' ').append(c.getState() ? "on" : "off").append(c.isEnabled() ? "" : "(off)");
        }
        System.out.println(b);
    }

    /** Ticks Preview, as a click does. */
    private static void tickPreview(GenericDialog gd) throws Exception {
        java.awt.Checkbox preview = gd.getPreviewCheckbox();
        java.awt.EventQueue.invokeAndWait(() -> {
            preview.setState(true);
            gd.itemStateChanged(new java.awt.event.ItemEvent(preview,
                    java.awt.event.ItemEvent.ITEM_STATE_CHANGED, preview,
                    java.awt.event.ItemEvent.SELECTED));
        });
    }

    /**
     * Ticks Preview (when asked) and waits until the shown slice has changed
     * and stays so with the preview finished, then writes that slice.
     */
    private static void writePreview(GenericDialog gd, ImagePlus imp, String path, boolean tick)
            throws Exception {
        Object before = tick ? DrovelPixelsCopy.of(imp.getProcessor().getPixels())
                : DrovelPixelsCopy.of(imp.getStack().getPixels(imp.getCurrentSlice()));
        java.awt.Checkbox preview = gd.getPreviewCheckbox();
        if (tick) {
            tickPreview(gd);
        }
        Object last = null;
        for (int i = 0; i < 600; i++) {
            Thread.sleep(100);
            Object now = DrovelPixelsCopy.of(imp.getProcessor().getPixels());
            boolean idle = !preview.getLabel().startsWith("wait");
            if (idle && !DrovelPixelsCopy.same(now, before) && DrovelPixelsCopy.same(now, last)) {
                break;
            }
            last = now;
        }
        try (OutputStream out = new FileOutputStream(path)) {
            out.write(DrovelPixelsCopy.bytes(imp.getProcessor().getPixels()));
        }
    }

    /** Copies of slice pixels, for telling whether the preview has changed the slice. */
    static final class DrovelPixelsCopy {
        static Object of(Object pixels) {
            if (pixels instanceof float[]) {
                return ((float[]) pixels).clone();
            }
            if (pixels instanceof int[]) {
                return ((int[]) pixels).clone();
            }
            return pixels instanceof short[] ? ((short[]) pixels).clone()
                    : ((byte[]) pixels).clone();
        }

        static boolean same(Object a, Object b) {
            if (a == null || b == null) {
                return false;
            }
            if (a instanceof float[]) {
                return Arrays.equals((float[]) a, (float[]) b);
            }
            if (a instanceof int[]) {
                return Arrays.equals((int[]) a, (int[]) b);
            }
            return a instanceof short[] ? Arrays.equals((short[]) a, (short[]) b)
                    : Arrays.equals((byte[]) a, (byte[]) b);
        }

        static byte[] bytes(Object pixels) {
            if (pixels instanceof byte[]) {
                return (byte[]) pixels;
            }
            if (pixels instanceof float[]) {
                float[] f = (float[]) pixels;
                ByteBuffer b =
                        ByteBuffer.allocate(4 * f.length).order(java.nio.ByteOrder.LITTLE_ENDIAN);
                b.asFloatBuffer().put(f);
                return b.array();
            }
            if (pixels instanceof int[]) {
                int[] v = (int[]) pixels;
                ByteBuffer b =
                        ByteBuffer.allocate(4 * v.length).order(java.nio.ByteOrder.LITTLE_ENDIAN);
                b.asIntBuffer().put(v);
                return b.array();
            }
            short[] s = (short[]) pixels;
            ByteBuffer b =
                    ByteBuffer.allocate(2 * s.length).order(java.nio.ByteOrder.LITTLE_ENDIAN);
            b.asShortBuffer().put(s);
            return b.array();
        }
    }

    /** Counted down at the volume run's second report, which then waits for {@link #released}. */
    private static final java.util.concurrent.CountDownLatch held =
            new java.util.concurrent.CountDownLatch(1);
    private static final java.util.concurrent.CountDownLatch released =
            new java.util.concurrent.CountDownLatch(1);

    /**
     * Holds the run inside the library at its second progress report (the
     * first has set the status line) until the browsing is done, so that
     * the browse never races the run, however fast it is.
     */
    private static void holdVolumeRun() throws ReflectiveOperationException {
        java.util.concurrent.atomic.AtomicInteger reports =
                new java.util.concurrent.atomic.AtomicInteger();
        listenToProgress((current, maximum) -> {
            if (reports.incrementAndGet() == 2) {
                held.countDown();
                // A guard that only ends a hung test.
                released.await(120, java.util.concurrent.TimeUnit.SECONDS);
            }
        });
    }

    /**
     * While the volume smoothing is held inside the library, moves the
     * stack's slider to the last image as a user would and reports whether
     * the image followed, then lets the run go on.
     */
    private static void browseWhileRunning(ImagePlus imp) throws Exception {
        if (!held.await(120, java.util.concurrent.TimeUnit.SECONDS)) {
            System.out.println("the run never reported twice");
        }
        System.out.println("status while running " + ij.ImageJ.getStatusBarText());
        int last = imp.getStackSize();
        ij.gui.StackWindow window = (ij.gui.StackWindow) imp.getWindow();
        java.awt.EventQueue.invokeAndWait(() -> window.showSlice(last));
        boolean running = inLibrary();
        System.out.println((imp.getCurrentSlice() == last && running ? "browsed " : "not browsed ")
                + imp.getCurrentSlice() + (running ? " while running" : " after the run"));
        released.countDown();
    }

    /**
     * While the volume smoothing is held inside the library, inverts image 5
     * of the stack as a user would, lets the run go on, and writes the
     * window the result then goes to (OUT) and the edited stack (OUT.original),
     * after the message that says so.
     */
    private static void editWhileRunning(ImagePlus imp, String path) throws Exception {
        if (!held.await(120, java.util.concurrent.TimeUnit.SECONDS)) {
            System.out.println("the run never reported twice");
        }
        imp.getStack().getProcessor(5).invert();
        System.out.println("edited image 5");
        // The result's window, heard as ImageJ opens it.
        java.util.concurrent.CompletableFuture<ImagePlus> opened =
                new java.util.concurrent.CompletableFuture<>();
        ij.ImageListener listener = new ij.ImageListener() {
            @Override
            public void imageOpened(ImagePlus open) {
                if (open != imp && open.getTitle().endsWith(" smoothed")) {
                    opened.complete(open);
                }
            }

            @Override
            public void imageClosed(ImagePlus closed) {}

            @Override
            public void imageUpdated(ImagePlus updated) {}
        };
        ImagePlus.addImageListener(listener);
        released.countDown();
        java.awt.Dialog message = waitForWindow(ij.gui.MessageDialog.class, "Drovel Filter", null);
        System.out.println("message " + messageText(message).replace('\n', ' '));
        java.awt.EventQueue.invokeAndWait(message::dispose);
        ImagePlus result = null;
        try {
            result = opened.get(60, java.util.concurrent.TimeUnit.SECONDS);
        } catch (java.util.concurrent.ExecutionException | java.util.concurrent.TimeoutException e) {
            // Reported below as no result window.
        }
        ImagePlus.removeImageListener(listener);
        System.out.println("result window " + (result == null ? "none" : result.getTitle()));
        writeSlices(result == null ? imp : result, path);
        writeSlices(imp, path + ".original");
    }

    private static final java.util.concurrent.CountDownLatch previewHeld =
            new java.util.concurrent.CountDownLatch(1);
    private static final java.util.concurrent.CountDownLatch previewReleased =
            new java.util.concurrent.CountDownLatch(1);

    /**
     * Holds the first progress report of the plugin (a preview's) until
     * "release", then prints every report after it: "held at C M", then
     * "report C M". The wait ignores interrupts (ImageJ interrupts a
     * preview when the dialog changes), so that only the plugin's own stop
     * ends the held call.
     */
    private static void holdFirstReport() throws ReflectiveOperationException {
        java.util.concurrent.atomic.AtomicBoolean first =
                new java.util.concurrent.atomic.AtomicBoolean(true);
        listenToProgress((current, maximum) -> {
            if (!first.getAndSet(false)) {
                System.out.println("report " + current + " " + maximum);
                return;
            }
            System.out.println("held at " + current + " " + maximum);
            previewHeld.countDown();
            boolean interrupted = false;
            while (true) {
                try {
                    // A guard that only ends a hung test.
                    previewReleased.await(120, java.util.concurrent.TimeUnit.SECONDS);
                    break;
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
            System.out.println("released");
        });
    }

    /** The text of the dialog's note, its lines joined by " / ". */
    private static String noteText(GenericDialog gd) throws Exception {
        java.awt.Component note = gd.getMessage();
        Field lines = ij.gui.MultiLineLabel.class.getDeclaredField("lines");
        lines.setAccessible(true);
        return String.join(" / ", (String[]) lines.get(note)).trim();
    }

    private static boolean inLibrary() {
        for (StackTraceElement[] trace : Thread.getAllStackTraces().values()) {
            for (StackTraceElement e : trace) {
                if (e.getMethodName().startsWith("drovel_smoothing3d")) {
                    return true;
                }
            }
        }
        return false;
    }

    /** The text of ImageJ's message dialog, its lines joined. */
    private static String messageText(java.awt.Container c) throws Exception {
        StringBuilder b = new StringBuilder();
        for (java.awt.Component inner : c.getComponents()) {
            if (inner instanceof ij.gui.MultiLineLabel) {
                Field lines = ij.gui.MultiLineLabel.class.getDeclaredField("lines");
                lines.setAccessible(true);
                b.append(String.join("\n", (String[]) lines.get(inner)));
            } else if (inner instanceof java.awt.Container) {
                b.append(messageText((java.awt.Container) inner));
            }
        }
        return b.toString();
    }

    private static void pressIfLabelled(ij.gui.YesNoCancelDialog dialog, java.awt.Component c,
            String label) throws Exception {
        if (c instanceof java.awt.Container) {
            for (java.awt.Component inner : ((java.awt.Container) c).getComponents()) {
                pressIfLabelled(dialog, inner, label);
            }
        }
        if (c instanceof java.awt.Button && ((java.awt.Button) c).getLabel().trim().equals(label)) {
            java.awt.EventQueue.invokeAndWait(() -> dialog.actionPerformed(
                    new java.awt.event.ActionEvent(c, java.awt.event.ActionEvent.ACTION_PERFORMED,
                            label)));
        }
    }

    /** Waits for a shown dialog of that type and title, other than `not`. */
    private static java.awt.Dialog waitForWindow(Class<?> type, String title, java.awt.Window not)
            throws InterruptedException {
        for (int i = 0; i < 400; i++) {
            for (java.awt.Window w : java.awt.Window.getWindows()) {
                if (type.isInstance(w) && w != not && w.isShowing()
                        && ((java.awt.Dialog) w).getTitle().equals(title)) {
                    return (java.awt.Dialog) w;
                }
            }
            Thread.sleep(50);
        }
        throw new IllegalStateException("no window " + title);
    }

    private static void printItems(java.awt.Menu menu, String path) {
        for (int i = 0; i < menu.getItemCount(); i++) {
            java.awt.MenuItem item = menu.getItem(i);
            String itemPath = path + ">" + item.getLabel();
            if (item instanceof java.awt.Menu) {
                printItems((java.awt.Menu) item, itemPath);
            } else if (itemPath.contains("Drovel")) {
                System.out.println("menu " + itemPath);
            }
        }
    }

    private static void installRecordingBar() throws ReflectiveOperationException {
        Field bar = IJ.class.getDeclaredField("progressBar");
        bar.setAccessible(true);
        bar.set(null, new RecordingBar());
    }

    private static void writeSlices(ImagePlus imp, String path) throws IOException {
        ImageStack stack = imp.getStack();
        try (OutputStream out = new FileOutputStream(path)) {
            for (int i = 1; i <= stack.getSize(); i++) {
                Object pixels = stack.getPixels(i);
                if (pixels instanceof byte[]) {
                    out.write((byte[]) pixels);
                } else if (pixels instanceof short[]) {
                    ByteBuffer b = ByteBuffer.allocate(2 * ((short[]) pixels).length)
                            .order(java.nio.ByteOrder.LITTLE_ENDIAN);
                    b.asShortBuffer().put((short[]) pixels);
                    out.write(b.array());
                } else if (pixels instanceof float[]) {
                    ByteBuffer b = ByteBuffer.allocate(4 * ((float[]) pixels).length)
                            .order(java.nio.ByteOrder.LITTLE_ENDIAN);
                    b.asFloatBuffer().put((float[]) pixels);
                    out.write(b.array());
                } else {
                    ByteBuffer b = ByteBuffer.allocate(4 * ((int[]) pixels).length)
                            .order(java.nio.ByteOrder.LITTLE_ENDIAN);
                    b.asIntBuffer().put((int[]) pixels);
                    out.write(b.array());
                }
            }
        }
    }

    /** The selection's mask over the whole image: 1 inside, 0 outside. */
    private static void writeMask(ImagePlus imp, String path) throws IOException {
        Roi roi = imp.getRoi();
        java.awt.Rectangle r = roi.getBounds();
        ij.process.ImageProcessor mask = roi.getMask();
        byte[] full = new byte[imp.getWidth() * imp.getHeight()];
        for (int y = Math.max(0, r.y); y < Math.min(imp.getHeight(), r.y + r.height); y++) {
            for (int x = Math.max(0, r.x); x < Math.min(imp.getWidth(), r.x + r.width); x++) {
                boolean inside = mask == null || mask.get(x - r.x, y - r.y) != 0;
                full[y * imp.getWidth() + x] = (byte) (inside ? 1 : 0);
            }
        }
        try (OutputStream out = new FileOutputStream(path)) {
            out.write(full);
        }
    }

    private static int[] numbers(String csv) {
        return Arrays.stream(csv.split(",")).mapToInt(Integer::parseInt).toArray();
    }
}
