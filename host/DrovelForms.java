import ij.Macro;
import ij.gui.GenericDialog;
import ij.util.Tools;
import java.awt.Font;

/**
 * The two ways the settings reach the plugin: the dialog (which in a macro
 * reads the macro's options itself and is never shown), or, where no dialog
 * can be made (a headless JVM), the macro options read the way the dialog
 * reads them.
 */
final class DrovelForms {
    private DrovelForms() {}

    private static final String HELP = "<html><h3>Drovel Filter</h3>"
            + "<p>Every pixel is weighed against the pixels of a mask around it by how similar"
            + " they are in brightness: a neighbour <i>brightness threshold</i> grey levels away"
            + " weighs about a third of an equal one.</p>"
            + "<p><b>Smooth slice by slice</b> and <b>Smooth as a volume</b> average the"
            + " neighbourhood with these weights times a Gaussian whose sigma is the"
            + " <i>distance threshold</i> (the mask reaches 2 x sigma + 1 pixels each way), or"
            + " over the flat 3x3 (3x3x3) block; only similar pixels count, so edges stay"
            + " sharp. <i>Leave out centre</i> leaves the pixel itself out of its mean and takes"
            + " the median of its nearest neighbours where too little is similar: isolated"
            + " bright or dark pixels go.</p>"
            + "<p><b>Detect edges</b> marks pixels whose similar area falls short of the"
            + " <i>geometric threshold</i> (37-pixel mask; the 3x3 mask has its own) and is"
            + " smallest across the edge: edges drawn black, with white rings if asked."
            + " <b>Edge strength</b> shows the shortfall itself as grey levels.</p>"
            + "<p>8-bit and 16-bit images and stacks; the brightness threshold is in the image's"
            + " own grey levels (for a 16-bit image it starts at the share of its range that 20"
            + " is of 0..255). A selection limits the change to itself.</p></html>";

    /** Shows the dialog; null when it is cancelled. */
    static DrovelSettings fromDialog(String title, DrovelSettings initial) {
        GenericDialog gd = new GenericDialog(title);
        initial.through(new Adding(gd));
        gd.addHelp(HELP);
        gd.showDialog();
        if (gd.wasCanceled()) {
            return null;
        }
        return initial.through(new Reading(gd));
    }

    /**
     * Reads macro options as the dialog does: a number or choice left out
     * keeps its initial value, a check box is set only when its key is
     * there. Without options every field keeps its initial value.
     */
    static DrovelSettings fromOptions(String options, DrovelSettings initial) {
        return initial.through(new MacroOptions(options));
    }

    private static final class Adding implements DrovelSettings.Form {
        private final GenericDialog gd;

        Adding(GenericDialog gd) {
            this.gd = gd;
        }

        @Override
        public void heading(String text) {
            gd.addMessage(text, new Font("SansSerif", Font.BOLD, 12));
        }

        @Override
        public String choice(String label, String[] items, String initial) {
            gd.addChoice(label, items, initial);
            return initial;
        }

        @Override
        public double number(String label, double initial, int digits, String units) {
            gd.addNumericField(label, initial, digits, 6, units);
            return initial;
        }

        @Override
        public boolean flag(String label, boolean initial) {
            gd.addCheckbox(label, initial);
            return initial;
        }
    }

    private static final class Reading implements DrovelSettings.Form {
        private final GenericDialog gd;

        Reading(GenericDialog gd) {
            this.gd = gd;
        }

        @Override
        public void heading(String text) {}

        @Override
        public String choice(String label, String[] items, String initial) {
            return gd.getNextChoice();
        }

        @Override
        public double number(String label, double initial, int digits, String units) {
            return gd.getNextNumber();
        }

        @Override
        public boolean flag(String label, boolean initial) {
            return gd.getNextBoolean();
        }
    }

    private static final class MacroOptions implements DrovelSettings.Form {
        private final String options;

        MacroOptions(String options) {
            this.options = options;
        }

        @Override
        public void heading(String text) {}

        @Override
        public String choice(String label, String[] items, String initial) {
            return options == null ? initial
                    : Macro.getValue(options, Macro.trimKey(label), initial);
        }

        @Override
        public double number(String label, double initial, int digits, String units) {
            if (options == null) {
                return initial;
            }
            String value = Macro.getValue(options, Macro.trimKey(label), null);
            return value == null ? initial : Tools.parseDouble(value.trim(), Double.NaN);
        }

        @Override
        public boolean flag(String label, boolean initial) {
            if (options == null) {
                return initial;
            }
            return (" " + options + " ").contains(" " + Macro.trimKey(label) + " ");
        }
    }
}
