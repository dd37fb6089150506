import ij.IJ;
import ij.ImagePlus;
import ij.WindowManager;
import ij.gui.GenericDialog;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Window;
import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.ImageIO;

/**
 * Opens the Drovel Filter's dialog on a stack and saves a picture of it
 * (needs a display, e.g. xvfb-run), then quits without running the filter.
 *
 * <pre>DrovelDialogPicture stack.tif picture.png</pre>
 */
public class DrovelDialogPicture {
    public static void main(String[] args) throws Exception {
        ImagePlus imp = IJ.openImage(args[0]);
        Thread plugin = new Thread(() -> {
            WindowManager.setTempCurrentImage(imp);
            IJ.runPlugIn("Drovel Filter...", "DrovelFilter3D", "");
        }, "drovel_dialog");
        plugin.setDaemon(true);
        plugin.start();
        GenericDialog dialog = null;
        for (int i = 0; i < 200 && dialog == null; i++) {
            Thread.sleep(50);
            for (Window w : Window.getWindows()) {
                if (w instanceof GenericDialog && w.isShowing()) {
                    dialog = (GenericDialog) w;
                }
            }
        }
        if (dialog == null) {
            throw new IllegalStateException("the dialog did not open");
        }
        Thread.sleep(1000);  // let it paint
        Rectangle bounds = dialog.getBounds();
        BufferedImage picture = new Robot().createScreenCapture(bounds);
        ImageIO.write(picture, "png", new File(args[1]));
        System.out.println("Wrote " + args[1] + " (" + bounds.width + " x " + bounds.height + ")");
        System.exit(0);
    }
}
