// drovel._drovel: the library's C interface (drovel_c.h) on NumPy arrays,
// in place, and the library's limits for the package's checks.
//
// The package's Python layer checks every parameter and hands over a fresh
// C-contiguous array of its own; this layer only refuses what would make it
// misread memory, and turns the library's statuses into Python exceptions
// with the library's message. Each routine runs with the GIL released.
// Progress reports take the GIL back to call the Python callback and to look
// for Ctrl-C; an exception there stops the routine at that report and is
// raised once the routine has returned.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <drovel_c.h>

namespace py = pybind11;

namespace {

// NumPy writes the machine's own order as '=' (or '|' for bytes), but a
// descriptor may spell it out.
bool native_order(char byteorder) {
  const std::uint16_t probe = 1;
  const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  return byteorder == '=' || byteorder == '|' || byteorder == (little ? '<' : '>');
}

// The bytes per sample of an unsigned 8- or 16-bit array in the machine's
// order, whatever dtype object describes it (one with metadata, or one
// made by newbyteorder, is not NumPy's canonical uint16 but reads the same).
int sample_bytes(const py::array& a) {
  const py::dtype d = a.dtype();
  if (d.kind() == 'u' && (d.itemsize() == 1 || d.itemsize() == 2)) {
    if (!native_order(d.byteorder()))
      throw std::invalid_argument("internal: the array is not in the machine's byte order");
    return static_cast<int>(d.itemsize());
  }
  throw std::invalid_argument("internal: the array is neither uint8 nor uint16");
}

// The array the routine writes: C-contiguous, writeable, `ndim` dimensions
// of 1 .. 2147483647. Anything else is the Python layer's fault.
void* samples_of(py::array& a, int ndim) {
  if (a.ndim() != ndim) throw std::invalid_argument("internal: wrong number of dimensions");
  if (!(a.flags() & py::array::c_style)) throw std::invalid_argument("internal: not C-contiguous");
  if (!a.writeable()) throw std::invalid_argument("internal: read-only array");
  for (int i = 0; i < ndim; ++i)
    if (a.shape(i) < 1 || a.shape(i) > INT32_MAX)
      throw std::invalid_argument("internal: a size outside 1..2147483647");
  return a.mutable_data();
}

// An array the routine only reads: as samples_of, but it may be read-only.
const void* read_samples_of(const py::array& a, int ndim) {
  if (a.ndim() != ndim) throw std::invalid_argument("internal: wrong number of dimensions");
  if (!(a.flags() & py::array::c_style)) throw std::invalid_argument("internal: not C-contiguous");
  for (int i = 0; i < ndim; ++i)
    if (a.shape(i) < 1 || a.shape(i) > INT32_MAX)
      throw std::invalid_argument("internal: a size outside 1..2147483647");
  return a.data();
}

// What the progress callback shares with the routine's caller.
struct Reporter {
  py::object callback;  // None: only Ctrl-C is looked for
  std::unique_ptr<py::error_already_set> error;
};

// Runs on the thread that called the routine, which holds no GIL then.
int report(void* context, int current, int maximum) {
  auto* r = static_cast<Reporter*>(context);
  py::gil_scoped_acquire gil;
  if (r->error) return 1;
  if (PyErr_CheckSignals() != 0) {
    r->error = std::make_unique<py::error_already_set>();
    return 1;
  }
  // A poll within a slice asks only whether to stop: Ctrl-C's answer.
  if (current == DROVEL_STOP_POLL || r->callback.is_none()) return 0;
  try {
    r->callback(current, maximum);
  } catch (py::error_already_set& e) {
    r->error = std::make_unique<py::error_already_set>(std::move(e));
    return 1;
  } catch (const std::exception& e) {
    // A C++ exception from pybind11 itself (a cast, say): keep its message.
    PyErr_SetString(PyExc_RuntimeError, e.what());
    r->error = std::make_unique<py::error_already_set>();
    return 1;
  }
  return 0;
}

// A call's status and the calling thread's message, read on that thread
// before anything else can call the library.
struct Outcome {
  drovel_status status;
  std::string message;
};

Outcome outcome_of(drovel_status status) {
  if (status == DROVEL_OK) return {status, ""};
  std::string message = drovel_last_error();
  if (message.empty()) message = drovel_status_text(status);
  return {status, message};
}

// Raises the Python exception for a failed call; the GIL is held here. A
// stop raises what stopped it: the callback's exception or Ctrl-C's
// KeyboardInterrupt.
void raise_for(const Outcome& outcome, Reporter* reporter) {
  if (reporter != nullptr && reporter->error) {
    std::unique_ptr<py::error_already_set> e = std::move(reporter->error);
    throw py::error_already_set(std::move(*e));
  }
  switch (outcome.status) {
    case DROVEL_OK:
      return;
    case DROVEL_OUT_OF_MEMORY:
      PyErr_SetString(PyExc_MemoryError, outcome.message.c_str());
      throw py::error_already_set();
    case DROVEL_INVALID_ARGUMENT:
    case DROVEL_TOO_LARGE:
      throw py::value_error(outcome.message);
    default:
      // DROVEL_STOPPED with no exception to raise lands here too: nothing
      // asked for it.
      throw std::runtime_error(outcome.message);
  }
}

void smooth_slices(py::array stack, bool flat, float dt_y, float dt_x, int bt,
                   bool exclude_centre, int threads, py::object progress) {
  const int bytes = sample_bytes(stack);
  void* image = samples_of(stack, 3);
  const int z = static_cast<int>(stack.shape(0));
  const int y = static_cast<int>(stack.shape(1));
  const int x = static_cast<int>(stack.shape(2));
  Reporter reporter{std::move(progress), nullptr};
  Outcome outcome{DROVEL_OK, {}};
  {
    py::gil_scoped_release release;
    outcome = outcome_of(
        bytes == 2 ? drovel_smooth_slices_u16(static_cast<unsigned short*>(image), x, y, z, flat,
                                              dt_x, dt_y, bt, exclude_centre, threads, report,
                                              &reporter)
                   : drovel_smooth_slices_u8(static_cast<unsigned char*>(image), x, y, z, flat,
                                             dt_x, dt_y, bt, exclude_centre, threads, report,
                                             &reporter));
  }
  raise_for(outcome, &reporter);
}

void smooth_volume(py::array volume, bool flat, float dt_z, float dt_y, float dt_x, int bt,
                   bool exclude_centre, int threads, py::object progress) {
  const int bytes = sample_bytes(volume);
  void* image = samples_of(volume, 3);
  const int z = static_cast<int>(volume.shape(0));
  const int y = static_cast<int>(volume.shape(1));
  const int x = static_cast<int>(volume.shape(2));
  Reporter reporter{std::move(progress), nullptr};
  Outcome outcome{DROVEL_OK, {}};
  {
    py::gil_scoped_release release;
    outcome = outcome_of(
        bytes == 2 ? drovel_smooth_volume_u16(static_cast<unsigned short*>(image), x, y, z, flat,
                                              dt_x, dt_y, dt_z, bt, exclude_centre, threads,
                                              report, &reporter)
                   : drovel_smooth_volume_u8(static_cast<unsigned char*>(image), x, y, z, flat,
                                             dt_x, dt_y, dt_z, bt, exclude_centre, threads,
                                             report, &reporter));
  }
  raise_for(outcome, &reporter);
}

// One image per call of the library; Ctrl-C is looked for between slices
// and at the library's polls within each (`reporter` has no callback).
template <typename T>
drovel_status edges_of_slice(T* image, int x, int y, bool flat, bool strength, bool thin,
                             int max_no, int bt, int drawing_mode, int threads,
                             Reporter* reporter) {
  if constexpr (sizeof(T) == 2) {
    return strength
               ? drovel_edge_strength_u16(image, x, y, flat, bt, max_no, threads, report, reporter)
               : drovel_edges_u16(image, x, y, flat, bt, max_no, thin, drawing_mode, threads,
                                  report, reporter);
  } else {
    return strength
               ? drovel_edge_strength_u8(image, x, y, flat, bt, max_no, threads, report, reporter)
               : drovel_edges_u8(image, x, y, flat, bt, max_no, thin, drawing_mode, threads, report,
                                 reporter);
  }
}

template <typename T>
void edges_of(py::array& stack, bool flat, bool strength, bool thin, int max_no, int bt,
              int drawing_mode, int threads) {
  T* image = static_cast<T*>(samples_of(stack, 3));
  const py::ssize_t z = stack.shape(0);
  const int y = static_cast<int>(stack.shape(1));
  const int x = static_cast<int>(stack.shape(2));
  const std::size_t slice = static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
  Reporter reporter{py::none(), nullptr};
  for (py::ssize_t i = 0; i < z; ++i) {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    Outcome outcome{DROVEL_OK, {}};
    {
      py::gil_scoped_release release;
      outcome =
          outcome_of(edges_of_slice(image + static_cast<std::size_t>(i) * slice, x, y, flat,
                                    strength, thin, max_no, bt, drawing_mode, threads, &reporter));
    }
    raise_for(outcome, &reporter);
  }
}

void edges(py::array stack, bool flat, bool strength, bool thin, int max_no, int bt,
           int drawing_mode, int threads) {
  if (sample_bytes(stack) == 2)
    edges_of<unsigned short>(stack, flat, strength, thin, max_no, bt, drawing_mode, threads);
  else
    edges_of<unsigned char>(stack, flat, strength, thin, max_no, bt, drawing_mode, threads);
}

template <typename T>
void edge_mask_of(const py::array& stack, py::array& mask, bool flat, bool thin, int max_no,
                  int bt, int threads) {
  const T* image = static_cast<const T*>(read_samples_of(stack, 3));
  auto* marks = static_cast<unsigned char*>(samples_of(mask, 3));
  const py::ssize_t z = stack.shape(0);
  const int y = static_cast<int>(stack.shape(1));
  const int x = static_cast<int>(stack.shape(2));
  if (mask.dtype().itemsize() != 1 || mask.shape(0) != z || mask.shape(1) != y ||
      mask.shape(2) != x)
    throw std::invalid_argument("internal: the mask is not one byte per sample of the stack");
  const std::size_t slice = static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
  // Ctrl-C only, as for the edges.
  Reporter reporter{py::none(), nullptr};
  for (py::ssize_t i = 0; i < z; ++i) {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    const std::size_t at = static_cast<std::size_t>(i) * slice;
    Outcome outcome{DROVEL_OK, {}};
    {
      py::gil_scoped_release release;
      if constexpr (sizeof(T) == 2) {
        outcome = outcome_of(drovel_edge_mask_u16(image + at, x, y, flat, bt, max_no, thin, threads,
                                                  marks + at, report, &reporter));
      } else {
        outcome = outcome_of(drovel_edge_mask_u8(image + at, x, y, flat, bt, max_no, thin, threads,
                                                 marks + at, report, &reporter));
      }
    }
    raise_for(outcome, &reporter);
  }
}

void edge_mask(py::array stack, py::array mask, bool flat, bool thin, int max_no, int bt,
               int threads) {
  if (sample_bytes(stack) == 2)
    edge_mask_of<unsigned short>(stack, mask, flat, thin, max_no, bt, threads);
  else
    edge_mask_of<unsigned char>(stack, mask, flat, thin, max_no, bt, threads);
}

}  // namespace

PYBIND11_MODULE(_drovel, m) {
  m.doc() =
      "The drovel library's C interface, in place on C-contiguous uint8 or uint16 arrays of "
      "three dimensions (z, y, x), and its limits. Use the functions of the drovel package, "
      "which check their arguments and return new arrays.";
  m.attr("version") = drovel_version_string();
  m.attr("MAX_NO_DEFAULT") = DROVEL_MAX_NO_DEFAULT;
  m.def("version_string", &drovel_version_string, "drovel_version_string: the library's version.");
  m.def("version_number", &drovel_version_number,
        "drovel_version_number: 10000 major + 100 minor + patch.");
  m.def("slice_dt_limit", &drovel_slice_dt_limit,
        "drovel_slice_dt_limit: each dt of the slice smoothing must be above 0 and below it.");
  m.def("volume_dt_limit", &drovel_volume_dt_limit,
        "drovel_volume_dt_limit: each dt of the volume smoothing must be above 0 and below it.");
  m.def("bt_min", &drovel_bt_min, "drovel_bt_min: the smallest brightness threshold.");
  m.def("bt_max", &drovel_bt_max, py::arg("bits"),
        "drovel_bt_max: the largest brightness threshold for 8- or 16-bit samples (0 for other "
        "bits).");
  m.def("max_no_min", &drovel_max_no_min, "drovel_max_no_min: the smallest max_no.");
  m.def("max_no_max", &drovel_max_no_max, "drovel_max_no_max: the largest max_no.");
  m.def("half_extent", &drovel_half_extent, py::arg("dt"),
        "drovel_half_extent: how far the Gaussian mask of dt (read as float32) reaches each way; "
        "-1 for a dt the slice smoothing refuses.");
  m.def("smooth_slices", &smooth_slices, py::arg("stack"), py::arg("flat"), py::arg("dt_y"),
        py::arg("dt_x"), py::arg("bt"), py::arg("exclude_centre"), py::arg("threads"),
        py::arg("progress"),
        "drovel_smooth_slices_u8 (_u16 for uint16) on the stack in place. A progress callback "
        "that raises stops it; the slices finished by then stay smoothed. The library's "
        "statuses raise MemoryError, ValueError or RuntimeError with its message.");
  m.def("smooth_volume", &smooth_volume, py::arg("volume"), py::arg("flat"), py::arg("dt_z"),
        py::arg("dt_y"), py::arg("dt_x"), py::arg("bt"), py::arg("exclude_centre"),
        py::arg("threads"), py::arg("progress"),
        "drovel_smooth_volume_u8 (_u16 for uint16) on the volume in place. A progress callback "
        "that raises stops it and leaves the volume as it was.");
  m.def("edges", &edges, py::arg("stack"), py::arg("flat"), py::arg("strength"), py::arg("thin"),
        py::arg("max_no"), py::arg("bt"), py::arg("drawing_mode"), py::arg("threads"),
        "drovel_edges_u8 or drovel_edge_strength_u8 (_u16 for uint16) on every slice of the "
        "stack in place; a failure leaves the slices before it done.");
  m.def("edge_mask", &edge_mask, py::arg("stack"), py::arg("mask"), py::arg("flat"),
        py::arg("thin"), py::arg("max_no"), py::arg("bt"), py::arg("threads"),
        "drovel_edge_mask_u8 (_u16 for uint16) on every slice of the stack, which is only read; "
        "the edge pixels become 1 in `mask`, a C-contiguous byte array of the stack's shape.");
}
