import ij.IJ;
import java.util.function.BooleanSupplier;

/**
 * Turns the library's progress reports during one native call into ImageJ's
 * progress bar and status line, as one part of a run made of several calls
 * (one per slice, or one per volume of a hyperstack).
 *
 * <p>The library calls back on the thread that called it, so the call in
 * progress is kept per thread. Esc cancels: the library asks
 * {@link #stopRequested} after each report and within each slice or edge
 * image, and a call told to stop leaves the array as it was and throws
 * {@link java.util.concurrent.CancellationException}.
 */
final class DrovelProgress {
    private static final ThreadLocal<DrovelProgress> ACTIVE = new ThreadLocal<>();

    /** What the status line says; null for a call that shows nothing. */
    private final String task;
    private final int part;
    private final int parts;
    /** Slices of this call's volume. */
    private final int volumeSlices;
    /** The report's current value before the first slice of a volume. */
    private final int firstReport;
    /** Whether the run this call belongs to has already ended otherwise; null: never. */
    private final BooleanSupplier runEnded;

    private DrovelProgress(String task, int part, int parts, int volumeSlices, int firstReport,
            BooleanSupplier runEnded) {
        this.task = task;
        this.part = part;
        this.parts = parts;
        this.volumeSlices = volumeSlices;
        this.firstReport = firstReport;
        this.runEnded = runEnded;
    }

    /**
     * A call on one slice, which reports once, after its slice: the report
     * only lets Esc (or `runEnded`) stop it; the run shows its slices done
     * itself.
     */
    static void sliceCall(BooleanSupplier runEnded) {
        ACTIVE.set(new DrovelProgress(null, 0, 1, 0, 0, runEnded));
    }

    /**
     * A volume call of `slices` slices that reports before each slice s
     * (s + firstReport, anything): the volume smoothing counts in its
     * enlarged copy, from 1 with the flat block and from 0 with a Gaussian.
     */
    static void volumeCall(String task, int part, int parts, int slices, int firstReport,
            BooleanSupplier runEnded) {
        ACTIVE.set(new DrovelProgress(task, part, parts, slices, firstReport, runEnded));
    }

    static void endCall() {
        ACTIVE.remove();
    }

    /** One report of the library, on the calling thread. */
    static void report(int current, int maximum) {
        DrovelProgress p = ACTIVE.get();
        if (p != null && p.task != null) {
            p.show(current, maximum);
        }
    }

    /**
     * Whether the plugin's call on this thread is to stop: Esc was pressed,
     * as ImageJ's own filters stop, or its run has ended otherwise. False
     * outside the plugin's calls.
     */
    static boolean stopRequested() {
        DrovelProgress p = ACTIVE.get();
        return p != null
                && (IJ.escapePressed() || (p.runEnded != null && p.runEnded.getAsBoolean()));
    }

    /** Names the slice a per-slice run is about to process: `part` (from 0) of `parts`. */
    static void sliceStarts(String task, int part, int parts) {
        IJ.showStatus(task + (parts > 1 ? ": slice " + (part + 1) + " of " + parts : ""));
    }

    /** Shows that `done` of `parts` parts are finished, for a call that reports nothing. */
    static void partsDone(int done, int parts) {
        IJ.showProgress(fraction(done, parts));
    }

    /** A volume call's report, before slice `current - firstReport`. */
    private void show(int current, int maximum) {
        int slice = current - firstReport;
        String volume = parts > 1 ? " (volume " + (part + 1) + " of " + parts + ")" : "";
        IJ.showStatus(task + ": slice " + Math.min(slice + 1, volumeSlices) + " of "
                + volumeSlices + volume);
        IJ.showProgress((part + fraction(slice, volumeSlices)) / parts);
    }

    private static double fraction(long done, long total) {
        if (total <= 0) {
            return 1;
        }
        return Math.max(0, Math.min(1, (double) done / total));
    }
}
