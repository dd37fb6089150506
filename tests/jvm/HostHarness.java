import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Runs one native of DrovelFilter3D on the bytes of a file in a real JVM and
 * writes the array back out, printing every progress report and any
 * exception, for the native tests to check.
 *
 * <pre>
 * HostHarness smooth2d|smooth3d three dt bt x y z exclude in out
 * HostHarness edges three principle thin max_no bt x y mode in out
 * HostHarness smooth2d_threaded|smooth3d_threaded three dt bt x y z exclude threads in out
 * HostHarness edges_threaded three principle thin max_no bt x y mode threads in out
 * HostHarness smooth2d_axes three dt_x dt_y bt x y z exclude threads in out
 * HostHarness smooth3d_axes three dt_x dt_y dt_z bt x y z exclude threads in out
 * HostHarness limits in out
 * </pre>
 *
 * "limits" prints the library's version, the jar's, and each limit the host
 * class asks the library for, one "limit name value" line each.
 *
 * Each operation with "_u16" appended runs the short[] native of that name
 * on the file read as unsigned 16-bit little-endian samples, written back so.
 *
 * With -Dharness.throwingProgress=true the first progress report throws.
 * With -Dharness.armAllocationFailure=true a direct buffer of 7 MiB + 8
 * bytes is allocated right before the call: a preloaded allocator that
 * waits for that size then fails one allocation of the call.
 * With -Dharness.nullArray=true the native is given null for the array.
 * With -Dharness.stopRequest=MODE the call runs with a stop request, which
 * prints "stop asked after a report" or "stop asked between reports" each
 * time the library asks it, and answers: true, always stop; poll, stop at
 * the first ask that is no report's (a poll within a slice); throw, throw
 * at the first ask; false, never stop.
 */
public class HostHarness {
    /** Kept so that the arming buffer is not freed before the call. */
    private static ByteBuffer armed;

    public static void main(String[] args) throws IOException {
        byte[] image = Files.readAllBytes(Paths.get(args[args.length - 2]));
        boolean wide = args[0].endsWith("_u16");
        short[] samples = wide ? toShorts(image) : null;
        boolean nullArray = Boolean.getBoolean("harness.nullArray");
        installProgressListener(Boolean.getBoolean("harness.throwingProgress"));
        String stopMode = System.getProperty("harness.stopRequest");
        if (stopMode != null) {
            installStopRequest(stopMode);
        }
        if (Boolean.getBoolean("harness.armAllocationFailure")) {
            armed = ByteBuffer.allocateDirect(7340040);
        }
        try {
            if (wide) {
                runWide(args, nullArray ? null : samples);
            } else {
                run(args, nullArray ? null : image);
            }
        } catch (Throwable t) {
            System.out.println("exception " + t.getClass().getName() + ": " + t.getMessage());
        }
        Files.write(Paths.get(args[args.length - 1]), wide ? toBytes(samples) : image);
        System.out.println("done");
    }

    private static short[] toShorts(byte[] bytes) {
        short[] s = new short[bytes.length / 2];
        ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN).asShortBuffer().get(s);
        return s;
    }

    private static byte[] toBytes(short[] samples) {
        ByteBuffer b = ByteBuffer.allocate(samples.length * 2).order(ByteOrder.LITTLE_ENDIAN);
        b.asShortBuffer().put(samples);
        return b.array();
    }

    private static void runWide(String[] a, short[] image) {
        switch (a[0]) {
            case "smooth2d_u16":
                DrovelFilter3D.drovel_smoothing2d_u16(bool(a[1]), image, Float.parseFloat(a[2]),
                        num(a[3]), num(a[4]), num(a[5]), num(a[6]), bool(a[7]));
                break;
            case "smooth3d_u16":
                DrovelFilter3D.drovel_smoothing3d_u16(bool(a[1]), image, Float.parseFloat(a[2]),
                        num(a[3]), num(a[4]), num(a[5]), num(a[6]), bool(a[7]));
                break;
            case "edges_u16":
                DrovelFilter3D.drovel_edges_u16(bool(a[1]), image, bool(a[2]), bool(a[3]),
                        num(a[4]), num(a[5]), num(a[6]), num(a[7]), num(a[8]));
                break;
            case "smooth2d_threaded_u16":
                DrovelFilter3D.drovel_smoothing2d_threaded_u16(bool(a[1]), image,
                        Float.parseFloat(a[2]), num(a[3]), num(a[4]), num(a[5]), num(a[6]),
                        bool(a[7]), num(a[8]));
                break;
            case "smooth3d_threaded_u16":
                DrovelFilter3D.drovel_smoothing3d_threaded_u16(bool(a[1]), image,
                        Float.parseFloat(a[2]), num(a[3]), num(a[4]), num(a[5]), num(a[6]),
                        bool(a[7]), num(a[8]));
                break;
            case "edges_threaded_u16":
                DrovelFilter3D.drovel_edges_threaded_u16(bool(a[1]), image, bool(a[2]),
                        bool(a[3]), num(a[4]), num(a[5]), num(a[6]), num(a[7]), num(a[8]),
                        num(a[9]));
                break;
            case "smooth2d_axes_u16":
                DrovelFilter3D.drovel_smoothing2d_axes_u16(bool(a[1]), image, real(a[2]),
                        real(a[3]), num(a[4]), num(a[5]), num(a[6]), num(a[7]), bool(a[8]),
                        num(a[9]));
                break;
            case "smooth3d_axes_u16":
                DrovelFilter3D.drovel_smoothing3d_axes_u16(bool(a[1]), image, real(a[2]),
                        real(a[3]), real(a[4]), num(a[5]), num(a[6]), num(a[7]), num(a[8]),
                        bool(a[9]), num(a[10]));
                break;
            default:
                throw new IllegalArgumentException("unknown operation " + a[0]);
        }
    }

    private static void run(String[] a, byte[] image) {
        switch (a[0]) {
            case "smooth2d":
                DrovelFilter3D.drovel_smoothing2d(bool(a[1]), image, Float.parseFloat(a[2]),
                        num(a[3]), num(a[4]), num(a[5]), num(a[6]), bool(a[7]));
                break;
            case "smooth3d":
                DrovelFilter3D.drovel_smoothing3d(bool(a[1]), image, Float.parseFloat(a[2]),
                        num(a[3]), num(a[4]), num(a[5]), num(a[6]), bool(a[7]));
                break;
            case "edges":
                DrovelFilter3D.drovel_edges(bool(a[1]), image, bool(a[2]), bool(a[3]), num(a[4]),
                        num(a[5]), num(a[6]), num(a[7]), num(a[8]));
                break;
            case "smooth2d_threaded":
                DrovelFilter3D.drovel_smoothing2d_threaded(bool(a[1]), image,
                        Float.parseFloat(a[2]), num(a[3]), num(a[4]), num(a[5]), num(a[6]),
                        bool(a[7]), num(a[8]));
                break;
            case "smooth3d_threaded":
                DrovelFilter3D.drovel_smoothing3d_threaded(bool(a[1]), image,
                        Float.parseFloat(a[2]), num(a[3]), num(a[4]), num(a[5]), num(a[6]),
                        bool(a[7]), num(a[8]));
                break;
            case "edges_threaded":
                DrovelFilter3D.drovel_edges_threaded(bool(a[1]), image, bool(a[2]), bool(a[3]),
                        num(a[4]), num(a[5]), num(a[6]), num(a[7]), num(a[8]), num(a[9]));
                break;
            case "smooth2d_axes":
                DrovelFilter3D.drovel_smoothing2d_axes(bool(a[1]), image, real(a[2]), real(a[3]),
                        num(a[4]), num(a[5]), num(a[6]), num(a[7]), bool(a[8]), num(a[9]));
                break;
            case "smooth3d_axes":
                DrovelFilter3D.drovel_smoothing3d_axes(bool(a[1]), image, real(a[2]), real(a[3]),
                        real(a[4]), num(a[5]), num(a[6]), num(a[7]), num(a[8]), bool(a[9]),
                        num(a[10]));
                break;
            case "limits":
                printLimits();
                break;
            default:
                throw new IllegalArgumentException("unknown operation " + a[0]);
        }
    }

    private static void printLimits() {
        System.out.println("limit version " + DrovelFilter3D.drovel_version_string());
        System.out.println("limit jar_version " + DrovelFilter3D.jarVersion());
        System.out.println("limit slice_dt " + DrovelFilter3D.drovel_slice_dt_limit());
        System.out.println("limit volume_dt " + DrovelFilter3D.drovel_volume_dt_limit());
        System.out.println("limit bt_min " + DrovelFilter3D.drovel_bt_min());
        for (int bits : new int[] {8, 16, 12}) {
            System.out.println("limit bt_max_" + bits + " " + DrovelFilter3D.drovel_bt_max(bits));
        }
        System.out.println("limit max_no_min " + DrovelFilter3D.drovel_max_no_min());
        System.out.println("limit max_no_max " + DrovelFilter3D.drovel_max_no_max());
        System.out.println("limit max_no_default " + DrovelFilter3D.drovel_max_no_default());
        float[] dts = {1, 0.45f, 5.6f, 11584.4f, 11584.5f, 0, -1, Float.NaN};
        for (int i = 0; i < dts.length; i++) {
            System.out.println("limit half_extent_" + i + " "
                    + DrovelFilter3D.drovel_half_extent(dts[i]));
        }
    }

    /** Set by each report, cleared by each ask of the stop request. */
    private static boolean reported;

    private static void installStopRequest(String mode) {
        DrovelFilter3D.setStopRequest(() -> {
            boolean poll = !reported;
            reported = false;
            System.out.println("stop asked " + (poll ? "between reports" : "after a report"));
            switch (mode) {
                case "true":
                    return true;
                case "poll":
                    return poll;
                case "throw":
                    throw new IllegalStateException("stop request failed");
                default:
                    return false;
            }
        });
    }

    // The host class of the no-setProgress test has no listener either:
    // linking the call then fails, which is caught.
    private static void installProgressListener(boolean throwing) {
        try {
            DrovelFilter3D.setProgressListener((current, maximum) -> {
                reported = true;
                System.out.println("progress " + current + " " + maximum);
                if (throwing) {
                    throw new IllegalStateException("progress listener failed");
                }
            });
        } catch (LinkageError e) {
            System.out.println("no progress listener");
        }
    }

    private static boolean bool(String s) {
        return s.equals("1") || s.equals("true");
    }

    private static float real(String s) {
        return Float.parseFloat(s);
    }

    private static int num(String s) {
        return Integer.parseInt(s);
    }
}
