import ij.Macro;
import ij.gui.GenericDialog;
import ij.util.Tools;
import java.awt.Color;
import java.awt.Component;
import java.awt.Font;
import java.awt.SystemColor;
import java.awt.TextField;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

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
            + " sharp. With <i>Scaled units</i> the distance threshold is in the image's unit"
            + " (Image&gt;Properties) and each axis gets it in its own pixels, from the pixel"
            + " width, height and voxel depth; <i>Per axis</i> takes X, Y and Z distances in"
            + " pixels, as ImageJ's 3D filters do. <i>Leave out centre</i> leaves the pixel"
            + " itself out of its mean and takes"
            + " the median of its nearest neighbours where too little is similar: isolated"
            + " bright or dark pixels go.</p>"
            + "<p><b>Detect edges</b> marks pixels whose similar area falls short of the"
            + " <i>geometric threshold</i> (37-pixel mask; the 3x3 mask has its own) and is"
            + " smallest across the edge: edges drawn black, with white rings if asked."
            + " <b>Edge strength</b> shows the shortfall itself as grey levels.</p>"
            + "<p>8-bit, 16-bit and 32-bit images and stacks, and RGB (each channel smoothed by"
            + " itself; edges found on the brightness and drawn over the colours; the edge"
            + " strength of each channel, as Find Edges makes it). The brightness threshold is in"
            + " the image's own grey levels or units (for 16 and 32 bits it starts at the share"
            + " of the range that 20 is of 0..255); a 32-bit image is quantised to 16 bits over"
            + " its data range (each slice's, or the whole volume's) or its display range, and"
            + " mapped back; NaN pixels stay NaN. A selection limits the change to itself.</p>"
            + "<p><b>Preview</b> shows the current slice as the run will make it; for a volume,"
            + " computed from the slices its window reaches. During a volume run the stack can"
            + " be browsed; Esc cancels.</p></html>";

    /**
     * Adds the fields to the dialog, starting from `initial`; returns each
     * field's components (label and input) by macro key, for {@link #enable}.
     */
    static Map<String, List<Component>> addFields(GenericDialog gd, DrovelSettings initial) {
        Adding adding = new Adding(gd);
        initial.through(adding);
        gd.addHelp(HELP);
        return adding.components;
    }

    /** Lines of the dialog's note; its size is fixed when the dialog is laid out. */
    static final int NOTE_LINES = 3;

    /**
     * Adds the note under the fields, where the dialog says what the
     * settings mean in pixels, and why the preview is not updated; returns
     * it for {@link #showNote}.
     */
    static ij.gui.MultiLineLabel addNote(GenericDialog gd, String text) {
        // Room for NOTE_LINES lines as wide as the longest note.
        StringBuilder room = new StringBuilder();
        for (int i = 0; i < NOTE_LINES; i++) {
            room.append(i > 0 ? "\n" : "").append(String.format("%-72s", ""));
        }
        gd.addMessage(room.toString());
        Component c = gd.getMessage();
        if (!(c instanceof ij.gui.MultiLineLabel)) {
            return null;
        }
        ij.gui.MultiLineLabel note = (ij.gui.MultiLineLabel) c;
        note.setText(text);
        return note;
    }

    static void showNote(ij.gui.MultiLineLabel note, String text) {
        if (note != null) {
            note.setText(text);
            note.repaint();
        }
    }

    /** Reads the dialog's fields (or, in a macro, the macro's options through it). */
    static DrovelSettings read(GenericDialog gd, DrovelSettings initial) {
        return initial.through(new Reading(gd));
    }

    /** Enables the fields the settings' operation reads and disables the others. */
    static void enable(Map<String, List<Component>> components, DrovelSettings s) {
        Set<String> used = s.usedFields();
        List<String> keys = new ArrayList<>();
        for (String label : used) {
            keys.add(Macro.trimKey(label));
        }
        for (Map.Entry<String, List<Component>> e : components.entrySet()) {
            boolean on = keys.contains(e.getKey());
            for (Component c : e.getValue()) {
                if (c.isEnabled() != on) {
                    c.setEnabled(on);
                }
                if (c instanceof TextField) {
                    // AWT greys a disabled text field's label but not its text.
                    Color text = on ? SystemColor.textText : Color.GRAY;
                    Color back = on ? SystemColor.text : SystemColor.control;
                    if (!text.equals(c.getForeground())) {
                        c.setForeground(text);
                        c.setBackground(back);
                    }
                }
            }
        }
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
        final Map<String, List<Component>> components = new HashMap<>();

        Adding(GenericDialog gd) {
            this.gd = gd;
        }

        /** A check box carries its own text; other fields have a label beside them. */
        private void added(String label, Component input, boolean labelled) {
            List<Component> parts = new ArrayList<>();
            parts.add(input);
            if (labelled && gd.getLabel() != null) {
                parts.add(gd.getLabel());
            }
            components.put(Macro.trimKey(label), parts);
        }

        @Override
        public void heading(String text) {
            gd.addMessage(text, new Font("SansSerif", Font.BOLD, 12));
        }

        @Override
        public String choice(String label, String[] items, String initial) {
            gd.addChoice(label, items, initial);
            added(label, (Component) gd.getChoices().lastElement(), true);
            return initial;
        }

        @Override
        public double number(String label, double initial, int digits, String units) {
            gd.addNumericField(label, initial, digits, 6, units);
            added(label, (Component) gd.getNumericFields().lastElement(), true);
            return initial;
        }

        @Override
        public String typedText() {
            return null;
        }

        @Override
        public boolean flag(String label, boolean initial) {
            gd.addCheckbox(label, initial);
            added(label, (Component) gd.getCheckboxes().lastElement(), false);
            return initial;
        }
    }

    private static final class Reading implements DrovelSettings.Form {
        private final GenericDialog gd;
        private int numbers;
        private String text;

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
            // In a macro the dialog reads the macro's value, else the field's text.
            String options = Macro.getOptions();
            if (options != null) {
                text = Macro.getValue(options, Macro.trimKey(label), null);
            } else {
                text = ((TextField) gd.getNumericFields().get(numbers)).getText();
            }
            numbers++;
            return gd.getNextNumber();
        }

        @Override
        public String typedText() {
            return text;
        }

        @Override
        public boolean flag(String label, boolean initial) {
            return gd.getNextBoolean();
        }
    }

    private static final class MacroOptions implements DrovelSettings.Form {
        private final String options;
        private String text;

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
            text = null;
            if (options == null) {
                return initial;
            }
            String value = Macro.getValue(options, Macro.trimKey(label), null);
            text = value;
            return value == null ? initial : Tools.parseDouble(value.trim(), Double.NaN);
        }

        @Override
        public String typedText() {
            return text;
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
