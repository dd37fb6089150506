// drovel._drovel: the library's threaded routines on NumPy arrays, in place.
//
// The package's Python layer checks every parameter and hands over a fresh
// C-contiguous array of its own; this layer only refuses what would make it
// misread memory. Each routine runs with the GIL released. Progress reports
// take the GIL back to call the Python callback and to look for Ctrl-C; an
// exception there stops the routine at that report and is raised once the
// routine has returned.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <drovel.h>

namespace py = pybind11;

namespace {

// The array the routine writes: of sample type T (uint8 or uint16),
// C-contiguous, writeable, `ndim` dimensions. Anything else is the Python
// layer's fault.
template <typename T>
T* samples_of(py::array& a, int ndim) {
  if (a.ndim() != ndim) throw std::invalid_argument("internal: wrong number of dimensions");
  if (!a.dtype().is(py::dtype::of<T>())) throw std::invalid_argument("internal: wrong dtype");
  if (!(a.flags() & py::array::c_style)) throw std::invalid_argument("internal: not C-contiguous");
  if (!a.writeable()) throw std::invalid_argument("internal: read-only array");
  for (int i = 0; i < ndim; ++i)
    if (a.shape(i) < 1 || a.shape(i) > INT32_MAX)
      throw std::invalid_argument("internal: a size outside 1..2147483647");
  return static_cast<T*>(a.mutable_data());
}

bool is_u16(const py::array& a) {
  if (a.dtype().is(py::dtype::of<std::uint16_t>())) return true;
  if (a.dtype().is(py::dtype::of<std::uint8_t>())) return false;
  throw std::invalid_argument("internal: the array is neither uint8 nor uint16");
}

// What the progress callback shares with the routine's caller.
struct Reporter {
  py::object callback;  // None: only Ctrl-C is looked for
  std::unique_ptr<py::error_already_set> error;
  bool stopped() const { return error != nullptr; }
};

// Runs on the thread that called the routine, which holds no GIL then.
int report(void* context, int current, int maximum) {
  auto* r = static_cast<Reporter*>(context);
  py::gil_scoped_acquire gil;
  if (r->stopped()) return 1;
  if (PyErr_CheckSignals() != 0) {
    r->error = std::make_unique<py::error_already_set>();
    return 1;
  }
  if (r->callback.is_none()) return 0;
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

// The square-form table of the smoothing (the 16-bit one for uint16),
// freed on every way out.
struct Lut {
  unsigned char* table = nullptr;
  bool wide;
  Lut(int bt, int form, bool u16) : wide(u16) {
    if (wide)
      setup_brightness_lut_u16(&table, bt, form);
    else
      setup_brightness_lut(&table, bt, form);
    if (table == nullptr) throw std::bad_alloc();
  }
  ~Lut() {
    if (wide)
      free_brightness_lut_u16(table);
    else
      free_brightness_lut(table);
  }
  Lut(const Lut&) = delete;
  Lut& operator=(const Lut&) = delete;
};

// Raises what the callback raised, if anything; the GIL is held again here.
void raise_if_stopped(Reporter& r) {
  if (r.error) {
    std::unique_ptr<py::error_already_set> e = std::move(r.error);
    throw py::error_already_set(std::move(*e));
  }
}

void smooth_slices(py::array stack, bool flat, float dt_y, float dt_x, int bt,
                   bool exclude_centre, int threads, py::object progress) {
  const bool u16 = is_u16(stack);
  void* image = u16 ? static_cast<void*>(samples_of<std::uint16_t>(stack, 3))
                    : static_cast<void*>(samples_of<std::uint8_t>(stack, 3));
  const int z = static_cast<int>(stack.shape(0));
  const int y = static_cast<int>(stack.shape(1));
  const int x = static_cast<int>(stack.shape(2));
  Lut lut(bt, 2, u16);
  Reporter reporter{std::move(progress), nullptr};
  {
    py::gil_scoped_release release;
    if (u16)
      drovel_smoothing2d_threaded_u16(report, &reporter, flat, static_cast<unsigned short*>(image),
                                      dt_x, dt_y, x, y, z, lut.table, exclude_centre, threads);
    else
      drovel_smoothing2d_threaded(report, &reporter, flat, static_cast<unsigned char*>(image), dt_x,
                                  dt_y, x, y, z, lut.table, exclude_centre, threads);
  }
  raise_if_stopped(reporter);
}

void smooth_volume(py::array volume, bool flat, float dt_z, float dt_y, float dt_x, int bt,
                   bool exclude_centre, int threads, py::object progress) {
  const bool u16 = is_u16(volume);
  void* image = u16 ? static_cast<void*>(samples_of<std::uint16_t>(volume, 3))
                    : static_cast<void*>(samples_of<std::uint8_t>(volume, 3));
  const int z = static_cast<int>(volume.shape(0));
  const int y = static_cast<int>(volume.shape(1));
  const int x = static_cast<int>(volume.shape(2));
  Lut lut(bt, 2, u16);
  Reporter reporter{std::move(progress), nullptr};
  {
    py::gil_scoped_release release;
    if (u16)
      drovel_smoothing3d_threaded_u16(report, &reporter, flat, static_cast<unsigned short*>(image),
                                      dt_x, dt_y, dt_z, x, y, z, lut.table, exclude_centre,
                                      threads);
    else
      drovel_smoothing3d_threaded(report, &reporter, flat, static_cast<unsigned char*>(image), dt_x,
                                  dt_y, dt_z, x, y, z, lut.table, exclude_centre, threads);
  }
  raise_if_stopped(reporter);
}

// Slice by slice: the library's edge routine takes one image and reports
// nothing, so Ctrl-C is looked for between slices.
template <typename T, typename Routine>
void edges_of(py::array& stack, Routine routine, bool flat, bool strength, bool thin, int max_no,
              int bt, int drawing_mode, int threads) {
  T* image = samples_of<T>(stack, 3);
  const py::ssize_t z = stack.shape(0);
  const int y = static_cast<int>(stack.shape(1));
  const int x = static_cast<int>(stack.shape(2));
  const std::size_t slice = static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
  for (py::ssize_t i = 0; i < z; ++i) {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    py::gil_scoped_release release;
    routine(flat, image + static_cast<std::size_t>(i) * slice, strength, thin, max_no, bt, x, y,
            drawing_mode, threads);
  }
}

void edges(py::array stack, bool flat, bool strength, bool thin, int max_no, int bt,
           int drawing_mode, int threads) {
  if (is_u16(stack))
    edges_of<unsigned short>(stack, drovel_edges_threaded_u16, flat, strength, thin, max_no, bt,
                             drawing_mode, threads);
  else
    edges_of<unsigned char>(stack, drovel_edges_threaded, flat, strength, thin, max_no, bt,
                            drawing_mode, threads);
}

}  // namespace

PYBIND11_MODULE(_drovel, m) {
  m.doc() =
      "The drovel library's routines, in place on C-contiguous uint8 or uint16 arrays of three "
      "dimensions (z, y, x). Use the functions of the drovel package, which check their "
      "arguments and return new arrays.";
  m.attr("version") = DROVEL_VERSION_STRING;
  m.def("smooth_slices", &smooth_slices, py::arg("stack"), py::arg("flat"), py::arg("dt_y"),
        py::arg("dt_x"), py::arg("bt"), py::arg("exclude_centre"), py::arg("threads"),
        py::arg("progress"),
        "drovel_smoothing2d_threaded (_u16 for uint16) on the stack in place. A progress "
        "callback that raises stops it; the slices finished by then stay smoothed.");
  m.def("smooth_volume", &smooth_volume, py::arg("volume"), py::arg("flat"), py::arg("dt_z"),
        py::arg("dt_y"), py::arg("dt_x"), py::arg("bt"), py::arg("exclude_centre"),
        py::arg("threads"), py::arg("progress"),
        "drovel_smoothing3d_threaded (_u16 for uint16) on the volume in place. A progress "
        "callback that raises stops it and leaves the volume as it was.");
  m.def("edges", &edges, py::arg("stack"), py::arg("flat"), py::arg("strength"), py::arg("thin"),
        py::arg("max_no"), py::arg("bt"), py::arg("drawing_mode"), py::arg("threads"),
        "drovel_edges_threaded (_u16 for uint16) on every slice of the stack in place.");
}
