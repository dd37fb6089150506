/* The C interface from a C99 program against the shared libdrovel: every
 * function of drovel_c.h; every failure status a call can give, with a
 * message that names what is wrong and the caller's buffers as they were;
 * and results that need no oracle (c_interface_results_test.cc holds them
 * to the specified routines). The first failed check ends the program. */
#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "drovel_c.h"

/* ---- Checks ---------------------------------------------------------------- */

/* What is being checked, for the report of a failure. */
static char current_case[256] = "";

/* Copies the text, so a caller may pass a label that lives in a block about to end. snprintf cuts
   it at 255 characters and terminates it. */
static void set_case(const char* what) { snprintf(current_case, sizeof current_case, "%s", what); }

/* Reports and ends the program through exit, so that the handler registered in main removes the
   scratch folder. In a forked child it ends the child alone, and the parent sees the failure in
   the exit status. */
static void failed_at(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (current_case[0] != '\0') fprintf(stderr, "  case: %s\n", current_case);
  fprintf(stderr, "  drovel_last_error(): \"%s\"\n", drovel_last_error());
  exit(EXIT_FAILURE);
}

/* The do ... while (0) makes the macro one statement, so that it can stand unbraced after an if or
   a for, as it does below. #condition puts the source text of the check in the report. */
#define CHECK(condition)                                         \
  do {                                                           \
    if (!(condition)) failed_at(__FILE__, __LINE__, #condition); \
  } while (0)

/* A success: DROVEL_OK and no message left. */
#define CHECK_OK(call) check_ok((call), __FILE__, __LINE__, #call)
/* The macro evaluates the call once, as an argument, so the message read here is the one that call
   left. A status of DROVEL_OK with a message still standing is a failure too: a success has to
   clear what an earlier failure left. */
static void check_ok(drovel_status status, const char* file, int line, const char* call) {
  if (status == DROVEL_OK && drovel_last_error()[0] == '\0') return;
  fprintf(stderr, "%s:%d: %s gave status %d (%s)\n", file, line, call, (int)status,
          drovel_status_text(status));
  failed_at(file, line, "a call that should succeed");
}

/* A failure: the status, and a message that holds `words`. */
#define CHECK_FAILS(call, status, words) check_fails((call), (status), (words), __FILE__, __LINE__)
/* The words need to occur somewhere in the message, not to equal it, so a table row can quote the
   part that matters. An empty message fails even with the right status. */
static void check_fails(drovel_status got, drovel_status want, const char* words, const char* file,
                        int line) {
  const char* message = drovel_last_error();
  if (got == want && message[0] != '\0' && strstr(message, words) != NULL) return;
  fprintf(stderr, "%s:%d: wanted status %d (%s) with a message holding \"%s\", got %d (%s)\n", file,
          line, (int)want, drovel_status_text(want), words, (int)got, drovel_status_text(got));
  failed_at(file, line, "a call that should fail");
}

static int same_bytes(const void* a, const void* b, size_t size) { return memcmp(a, b, size) == 0; }

/* ---- Images ---------------------------------------------------------------- */

/* The image calls behind one switch, so that tables can name them. */
enum operation { SLICES, VOLUME, CLASSIC, EDGES, STRENGTH };
/* Indexed by enum operation, so the order here must be that of the enumerators. */
static const char* const operation_names[] = {"slices", "volume", "classic", "edges", "strength"};

/* The arguments of one image call as plain data. Tests start from valid_call, change a field or
   two and hand it to run. z has to be 1 for the operations on a single image, as several checks
   take x * y * z for the number of samples the call may change. */
struct call {
  enum operation op;
  int bits; /* 8 or 16 */
  int x, y, z, flat;
  float dt_x, dt_y, dt_z; /* the classic smoothing reads dt_x */
  int bt, max_no, threads;
};

/* Picks the library function by operation and sample width. image is viewed through both pointer
   types, but just the one that c->bits selects is passed on. What struct call does not hold is
   fixed here: smoothing leaves the centre out, edges are thinned and drawn in mode 0. The classic
   smoothing gets no thread count. */
static drovel_status run(const struct call* c, void* image, drovel_progress_callback progress,
                         void* context) {
  unsigned char* bytes = image;
  unsigned short* wide = image;
  const int wide_samples = c->bits == 16;
  switch (c->op) {
    case SLICES:
      return wide_samples
                 ? drovel_smooth_slices_u16(wide, c->x, c->y, c->z, c->flat, c->dt_x, c->dt_y,
                                            c->bt, 1, c->threads, progress, context)
                 : drovel_smooth_slices_u8(bytes, c->x, c->y, c->z, c->flat, c->dt_x, c->dt_y,
                                           c->bt, 1, c->threads, progress, context);
    case VOLUME:
      return wide_samples
                 ? drovel_smooth_volume_u16(wide, c->x, c->y, c->z, c->flat, c->dt_x, c->dt_y,
                                            c->dt_z, c->bt, 1, c->threads, progress, context)
                 : drovel_smooth_volume_u8(bytes, c->x, c->y, c->z, c->flat, c->dt_x, c->dt_y,
                                           c->dt_z, c->bt, 1, c->threads, progress, context);
    case CLASSIC:
      return wide_samples ? drovel_smooth_classic_u16(wide, c->x, c->y, c->flat, c->dt_x, c->bt,
                                                      progress, context)
                          : drovel_smooth_classic_u8(bytes, c->x, c->y, c->flat, c->dt_x, c->bt,
                                                     progress, context);
    case EDGES:
      return wide_samples ? drovel_edges_u16(wide, c->x, c->y, c->flat, c->bt, c->max_no, 1, 0,
                                             c->threads, progress, context)
                          : drovel_edges_u8(bytes, c->x, c->y, c->flat, c->bt, c->max_no, 1, 0,
                                            c->threads, progress, context);
    case STRENGTH:
      return wide_samples ? drovel_edge_strength_u16(wide, c->x, c->y, c->flat, c->bt, c->max_no,
                                                     c->threads, progress, context)
                          : drovel_edge_strength_u8(bytes, c->x, c->y, c->flat, c->bt, c->max_no,
                                                    c->threads, progress, context);
  }
  /* Reached for a value outside the enumeration. No test expects this status, so such a call shows
     up as a failed check. */
  return DROVEL_INTERNAL_ERROR;
}

/* Every call below works on a buffer of this many samples, x fastest. */
enum { X = 24, Y = 24, Z = 3, SAMPLES = X * Y * Z };

/* A call every rule takes: a 24 x 24 image (a stack of 3), dt 1. */
static struct call valid_call(enum operation op, int bits) {
  struct call c;
  c.op = op;
  c.bits = bits;
  c.x = X;
  c.y = Y;
  /* The single-image operations work on the first slice of the buffer; the two slices behind it
     are filled as well, and the refusal and stop tests compare them too. */
  c.z = op == SLICES || op == VOLUME ? Z : 1;
  c.flat = 0;
  c.dt_x = c.dt_y = c.dt_z = 1.0f;
  c.bt = 20;
  c.max_no = DROVEL_MAX_NO_DEFAULT;
  c.threads = 0;
  return c;
}

/* Squares of 4 pixels, in levels that differ by more than bt 20 (times 200
 * for 16 bits), with noise within a square: smoothing and edges both change it. */
static void fill_blocks(void* image, int bits) {
  /* Fills the whole buffer from a fixed seed, so two fills with the same width are identical.
     Tests rely on that when they compare the results of separately filled buffers. */
  unsigned char* bytes = image;
  unsigned short* wide = image;
  unsigned seed = 12345;
  int i;
  for (i = 0; i < SAMPLES; ++i) {
    const int x = i % X, y = (i / X) % Y, z = i / (X * Y);
    /* Levels are 30, 80, 130 and 180. One square to the right moves the index by 3 modulo 4, one
       square down or one slice on by 1, so neighbours are at least 50 apart, and at least 44 with
       the noise. */
    const int level = 30 + 50 * (((x / 4) * 3 + (y / 4) * 5 + z) % 4);
    int value;
    /* Unsigned arithmetic wraps by definition, which gives the same sequence on each run. */
    seed = seed * 1103515245u + 12345u;
    /* The remainder is 0 to 6, so the noise is -3 to 3 and values stay within 27 to 183. Times 200
       that is 5400 to 36600, which fits 16 bits. */
    value = level + (int)((seed >> 16) % 7) - 3;
    if (bits == 16) {
      wide[i] = (unsigned short)(value * 200);
    } else {
      bytes[i] = (unsigned char)value;
    }
  }
}

static size_t sample_bytes(int bits) { return bits == 16 ? 2 : 1; }

/* ---- Progress callbacks ------------------------------------------------------ */

enum { MOST_REPORTS = 16 };

/* The callback's context: record writes what it hears and reads from it when to stop. Start from
   no_stop, then set stop_at or stop_at_poll as needed, and use a fresh one for each call, since
   the counts add up. */
struct reports {
  int count; /* reports, not polls */
  /* Just the first 16 reports are kept, while count goes on, so a test that reads these must check
     the count first. */
  int current[MOST_REPORTS], maximum[MOST_REPORTS];
  int stop_at; /* stops at the report whose current is this; -1: never */
  int polls;
  int stop_at_poll; /* stops at the first poll after this many reports; -1: never */
  /* stopped_at_poll is set when a poll has been answered with a stop; heard_after_stop counts the
     calls that came in spite of it. */
  int stopped_at_poll, heard_after_stop;
};

/* Tells two kinds of calls apart: a poll has DROVEL_STOP_POLL in both numbers and merely asks
   whether to stop, anything else is a report of progress. A nonzero return asks the library to
   stop. */
static int record(void* context, int current, int maximum) {
  struct reports* r = context;
  /* Looked at before the call is sorted, so that a poll and a report after the stop both count. */
  if (r->stopped_at_poll) ++r->heard_after_stop;
  if (current == DROVEL_STOP_POLL && maximum == DROVEL_STOP_POLL) {
    ++r->polls;
    /* Once set, the flag stays set and is what later polls return, so the answer does not change
       back. */
    if (r->stop_at_poll >= 0 && r->count >= r->stop_at_poll) r->stopped_at_poll = 1;
    return r->stopped_at_poll;
  }
  if (r->count < MOST_REPORTS) {
    r->current[r->count] = current;
    r->maximum[r->count] = maximum;
  }
  ++r->count;
  return r->stop_at >= 0 && current >= r->stop_at;
}

/* -1 has to be set by hand because 0 is a real request: stop_at 0 stops at the first report,
   stop_at_poll 0 at the first poll. */
static struct reports no_stop(void) {
  struct reports r;
  memset(&r, 0, sizeof r);
  r.stop_at = -1;
  r.stop_at_poll = -1;
  return r;
}

/* ---- Version, statuses, limits -------------------------------------------------- */

static void test_version_statuses_and_limits(void) {
  static const drovel_status statuses[] = {
      DROVEL_OK,        DROVEL_INVALID_ARGUMENT, DROVEL_OUT_OF_MEMORY,
      DROVEL_STOPPED,   DROVEL_IO_ERROR,         DROVEL_NOT_PGM,
      DROVEL_TOO_LARGE, DROVEL_WRONG_DEPTH,      DROVEL_INTERNAL_ERROR};
  const int count = (int)(sizeof statuses / sizeof statuses[0]);
  int i, j;
  set_case("version, statuses and limits");
  /* The functions answer for the shared library that was loaded, the macros for the header this
     program was compiled with; a mismatch between the two fails here. The limits further down are
     compared in the same way. */
  CHECK(drovel_version_number() == DROVEL_VERSION_NUMBER);
  CHECK(strcmp(drovel_version_string(), DROVEL_VERSION_STRING) == 0);
  CHECK(DROVEL_VERSION_NUMBER ==
        DROVEL_VERSION_MAJOR * 10000 + DROVEL_VERSION_MINOR * 100 + DROVEL_VERSION_PATCH);
  /* Each status its own text, none the text of a value that is none. */
  for (i = 0; i < count; ++i) {
    const char* text = drovel_status_text(statuses[i]);
    CHECK(text != NULL && text[0] != '\0' && strcmp(text, "unknown status") != 0);
    /* Compares with the statuses before it, so each pair is compared once. These two casts further
       down, 9 and -1, are values that belong to no status. */
    for (j = 0; j < i; ++j) CHECK(strcmp(text, drovel_status_text(statuses[j])) != 0);
  }
  CHECK(strcmp(drovel_status_text(DROVEL_OK), "success") == 0);
  CHECK(strcmp(drovel_status_text((drovel_status)9), "unknown status") == 0);
  CHECK(strcmp(drovel_status_text((drovel_status)-1), "unknown status") == 0);

  CHECK(drovel_slice_dt_limit() == DROVEL_SLICE_DT_LIMIT && DROVEL_SLICE_DT_LIMIT == 11584.5f);
  CHECK(drovel_volume_dt_limit() == DROVEL_VOLUME_DT_LIMIT && DROVEL_VOLUME_DT_LIMIT == 322.0f);
  CHECK(drovel_classic_dt_max() == DROVEL_CLASSIC_DT_MAX && DROVEL_CLASSIC_DT_MAX == 15.0f);
  CHECK(drovel_bt_min() == DROVEL_BT_MIN && DROVEL_BT_MIN == 1);
  CHECK(drovel_bt_max(8) == DROVEL_BT_MAX_U8 && DROVEL_BT_MAX_U8 == INT_MAX);
  CHECK(drovel_bt_max(16) == DROVEL_BT_MAX_U16 && DROVEL_BT_MAX_U16 == 65535);
  /* A bit depth other than 8 or 16 has no threshold, and the answer for it is 0. */
  CHECK(drovel_bt_max(0) == 0 && drovel_bt_max(12) == 0 && drovel_bt_max(32) == 0);
  CHECK(drovel_max_no_min() == DROVEL_MAX_NO_MIN && DROVEL_MAX_NO_MIN == 1);
  CHECK(drovel_max_no_max() == DROVEL_MAX_NO_MAX && DROVEL_MAX_NO_MAX == 3700);
  CHECK(DROVEL_MAX_NO_DEFAULT == 3700 * 3 / 4);
  CHECK(DROVEL_DEFAULT_MAX_PIXELS == 16384 * 16384);
}

static void test_half_extent(void) {
  /* trunc(2 dt) + 1 in single precision; -1 outside (0, 11584.5). */
  static const struct {
    /* Traced: 0.49 gives trunc(0.98) + 1 = 1, 1.4999 gives trunc(2.9998) + 1 = 3, 1.5 gives 3 + 1
       = 4, and 11584.49, just below the limit, gives 23168 + 1 = 23169. The limit itself is
       already outside. */
    float dt;
    int r;
  } cases[] = {{1.0f, 3},    {0.5f, 2},   {0.49f, 1},        {1e-30f, 1},        {4.0f, 9},
               {1.4999f, 3}, {1.5f, 4},   {11000.0f, 22001}, {11584.49f, 23169}, {11584.5f, -1},
               {0.0f, -1},   {-0.0f, -1}, {-1.0f, -1},       {40000.0f, -1}};
  size_t i;
  set_case("drovel_half_extent");
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char label[64];
    snprintf(label, sizeof label, "drovel_half_extent(%g)", (double)cases[i].dt);
    set_case(label);
    CHECK(drovel_half_extent(cases[i].dt) == cases[i].r);
  }
  set_case("drovel_half_extent of NaN and infinity");
  /* NaN compares false with everything, so a test for values that are too small or too large would
     let it through. It needs an answer of its own. */
  CHECK(drovel_half_extent(NAN) == -1);
  CHECK(drovel_half_extent(INFINITY) == -1);
}

/* ---- Refused image calls -------------------------------------------------------- */

/* One argument of a valid call changed, and what the library says of it. */
enum field { NO_FIELD, X_SIZE, Y_SIZE, Z_SIZE, DT_X, DT_Y, DT_Z, BT, MAX_NO, THREADS };

/* Each row is valid_call(op, bits) with flat set and one field replaced, the status the library
   must give, and a part of its message. */
struct refusal {
  enum operation op;
  int bits, flat;
  enum field field;
  /* A double holds each int exactly, and also NaN, infinity and the fractions the distance
     thresholds need, so one column serves for the fields of both types. */
  double value;
  drovel_status status;
  const char* words;
};

/* In the INT_MAX - 5 row dt 1 reaches 3 pixels, so the border adds 6: 2147483642 + 6 is
   2147483648, one more than an int holds. The classic rows say dt where the others say dt_x, since
   that call has one threshold. */
static const struct refusal refusals[] = {
    /* Sizes. */
    {SLICES, 8, 0, X_SIZE, 0, DROVEL_INVALID_ARGUMENT, "x_size 0 must be at least 1"},
    {SLICES, 16, 0, Y_SIZE, -3, DROVEL_INVALID_ARGUMENT, "y_size -3 must be at least 1"},
    {SLICES, 8, 1, Z_SIZE, 0, DROVEL_INVALID_ARGUMENT, "z_size 0 must be at least 1"},
    {VOLUME, 16, 0, Z_SIZE, -1, DROVEL_INVALID_ARGUMENT, "z_size -1 must be at least 1"},
    {VOLUME, 8, 1, X_SIZE, INT_MIN, DROVEL_INVALID_ARGUMENT, "x_size -2147483648"},
    {CLASSIC, 8, 0, Y_SIZE, 0, DROVEL_INVALID_ARGUMENT, "y_size 0 must be at least 1"},
    {EDGES, 16, 0, X_SIZE, -1, DROVEL_INVALID_ARGUMENT, "x_size -1 must be at least 1"},
    {STRENGTH, 8, 1, Y_SIZE, 0, DROVEL_INVALID_ARGUMENT, "y_size 0 must be at least 1"},
    /* Brightness thresholds, by the sample type. */
    {SLICES, 8, 0, BT, 0, DROVEL_INVALID_ARGUMENT,
     "bt 0 must be a brightness threshold from 1 to 2147483647 for 8-bit samples"},
    {VOLUME, 8, 1, BT, -20, DROVEL_INVALID_ARGUMENT, "bt -20 must be"},
    {CLASSIC, 16, 0, BT, 65536, DROVEL_INVALID_ARGUMENT,
     "bt 65536 must be a brightness threshold from 1 to 65535 for 16-bit samples"},
    {SLICES, 16, 0, BT, INT_MAX, DROVEL_INVALID_ARGUMENT, "bt 2147483647 must be"},
    {EDGES, 8, 0, BT, 0, DROVEL_INVALID_ARGUMENT, "bt 0 must be"},
    {STRENGTH, 16, 1, BT, 70000, DROVEL_INVALID_ARGUMENT, "bt 70000 must be"},
    {CLASSIC, 8, 1, BT, INT_MIN, DROVEL_INVALID_ARGUMENT, "bt -2147483648 must be"},
    /* Geometric thresholds, the 3x3 mask's too. */
    {EDGES, 8, 0, MAX_NO, 0, DROVEL_INVALID_ARGUMENT, "max_no 0 must be from 1 to 3700"},
    {EDGES, 16, 1, MAX_NO, 3701, DROVEL_INVALID_ARGUMENT, "max_no 3701 must be from 1 to 3700"},
    {STRENGTH, 8, 1, MAX_NO, -5, DROVEL_INVALID_ARGUMENT, "max_no -5"},
    {STRENGTH, 16, 0, MAX_NO, 100000, DROVEL_INVALID_ARGUMENT, "max_no 100000"},
    /* Thread counts. */
    {SLICES, 8, 0, THREADS, -1, DROVEL_INVALID_ARGUMENT,
     "threads -1 must be 0 (automatic) or more"},
    {VOLUME, 16, 1, THREADS, -2, DROVEL_INVALID_ARGUMENT, "threads -2"},
    {EDGES, 8, 0, THREADS, INT_MIN, DROVEL_INVALID_ARGUMENT, "threads -2147483648"},
    {STRENGTH, 16, 0, THREADS, -1, DROVEL_INVALID_ARGUMENT, "threads -1"},
    /* Distance thresholds of slices and volumes, per axis. */
    {SLICES, 8, 0, DT_X, 0, DROVEL_INVALID_ARGUMENT, "dt_x 0 must be above 0 and below 11584.5"},
    {SLICES, 16, 0, DT_Y, -2, DROVEL_INVALID_ARGUMENT, "dt_y -2 must be above 0"},
    {SLICES, 8, 0, DT_Y, NAN, DROVEL_INVALID_ARGUMENT, "dt_y nan must be"},
    {SLICES, 8, 0, DT_X, 11584.5, DROVEL_INVALID_ARGUMENT, "dt_x 11584.5 must be"},
    {SLICES, 16, 0, DT_X, INFINITY, DROVEL_INVALID_ARGUMENT, "dt_x inf must be"},
    {VOLUME, 8, 0, DT_Z, 322, DROVEL_INVALID_ARGUMENT, "dt_z 322 must be above 0 and below 322"},
    {VOLUME, 16, 0, DT_X, 0, DROVEL_INVALID_ARGUMENT, "dt_x 0 must be"},
    {VOLUME, 8, 0, DT_Y, NAN, DROVEL_INVALID_ARGUMENT, "dt_y nan must be"},
    {VOLUME, 16, 0, DT_Z, -0.5, DROVEL_INVALID_ARGUMENT, "dt_z -0.5 must be"},
    /* The classic smoothing's one threshold; above 15 or NaN even where flat. */
    {CLASSIC, 8, 0, DT_X, 0, DROVEL_INVALID_ARGUMENT, "dt 0 must be above 0 and at most 15"},
    {CLASSIC, 16, 0, DT_X, -1, DROVEL_INVALID_ARGUMENT, "dt -1 must be above 0 and at most 15"},
    {CLASSIC, 8, 0, DT_X, 15.5, DROVEL_INVALID_ARGUMENT, "dt 15.5 must be"},
    {CLASSIC, 16, 1, DT_X, 16, DROVEL_INVALID_ARGUMENT, "dt 16 must be"},
    {CLASSIC, 8, 1, DT_X, NAN, DROVEL_INVALID_ARGUMENT, "dt nan must be"},
    /* ... and an image smaller than its mask: dt 1 gives 5 x 5, the flat block 3 x 3. */
    {CLASSIC, 8, 0, X_SIZE, 4, DROVEL_INVALID_ARGUMENT,
     "the image of 4 x 24 is smaller than the mask of 5 x 5 that dt 1 gives"},
    {CLASSIC, 16, 0, Y_SIZE, 4, DROVEL_INVALID_ARGUMENT, "the image of 24 x 4 is smaller"},
    {CLASSIC, 8, 1, Y_SIZE, 2, DROVEL_INVALID_ARGUMENT, "smaller than the mask of 3 x 3"},
    /* Sides past 2147483647 with the window's border: found before the
     * image (far smaller than this) is read. */
    {SLICES, 8, 1, X_SIZE, INT_MAX, DROVEL_TOO_LARGE, "are too large to smooth"},
    {SLICES, 16, 0, X_SIZE, INT_MAX - 5, DROVEL_TOO_LARGE, "x_size 2147483642, y_size 24"},
    {VOLUME, 8, 1, X_SIZE, INT_MAX, DROVEL_TOO_LARGE, "z_size too"},
};

/* Puts a row's value into the field it names. The values given for int fields are whole numbers
   within the range of int, so the casts keep them as they are. */
static void apply(struct call* c, enum field field, double value) {
  switch (field) {
    case NO_FIELD:
      break;
    case X_SIZE:
      c->x = (int)value;
      break;
    case Y_SIZE:
      c->y = (int)value;
      break;
    case Z_SIZE:
      c->z = (int)value;
      break;
    case DT_X:
      c->dt_x = (float)value;
      break;
    case DT_Y:
      c->dt_y = (float)value;
      break;
    case DT_Z:
      c->dt_z = (float)value;
      break;
    case BT:
      c->bt = (int)value;
      break;
    case MAX_NO:
      c->max_no = (int)value;
      break;
    case THREADS:
      c->threads = (int)value;
      break;
  }
}

static void test_refused_image_calls(void) {
  /* Two bytes for each sample, enough for either width. An 8-bit call uses the first half. */
  unsigned char image[SAMPLES * 2] = {0}, before[SAMPLES * 2] = {0};
  size_t i;
  int op, bits;
  /* The unchanged call succeeds, so that each refusal below is its one change. */
  for (op = SLICES; op <= STRENGTH; ++op) {
    for (bits = 8; bits <= 16; bits += 8) {
      const struct call c = valid_call((enum operation)op, bits);
      char label[64];
      snprintf(label, sizeof label, "the valid %s call, %d-bit", operation_names[op], bits);
      set_case(label);
      fill_blocks(image, bits);
      memcpy(before, image, sizeof image);
      CHECK_OK(run(&c, image, NULL, NULL));
      /* The comparison covers the samples the call works on, one slice for the single-image
         operations. It has to find a change, or the test that refused calls leave the image alone
         would prove nothing. */
      CHECK(!same_bytes(image, before, (size_t)c.x * c.y * c.z * sample_bytes(bits)));
      /* Null image. */
      snprintf(label, sizeof label, "a null image for %s, %d-bit", operation_names[op], bits);
      set_case(label);
      CHECK_FAILS(run(&c, NULL, NULL, NULL), DROVEL_INVALID_ARGUMENT, "image is null");
    }
  }
  for (i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
    const struct refusal* r = &refusals[i];
    struct call c = valid_call(r->op, r->bits);
    struct reports heard = no_stop();
    char label[160];
    c.flat = r->flat;
    /* Applied after flat, so that the one changed argument is the last word on the call. */
    apply(&c, r->field, r->value);
    snprintf(label, sizeof label, "refusal %d: %s, %d-bit%s, \"%s\"", (int)i,
             operation_names[r->op], r->bits, r->flat ? ", flat" : "", r->words);
    set_case(label);
    fill_blocks(image, r->bits);
    memcpy(before, image, sizeof image);
    CHECK_FAILS(run(&c, image, record, &heard), r->status, r->words);
    /* The whole buffer, not just the part the call would have used. */
    CHECK(same_bytes(image, before, sizeof image));
    CHECK(heard.count == 0 && heard.polls == 0); /* refused before any work began */
  }
  /* A success clears the message of the failure before it. */
  set_case("a success after a failure");
  {
    /* The same call fails with bt 0 and succeeds with bt 20, so the message must go from naming bt
       to empty, although nothing asks the library to clear it. */
    struct call c = valid_call(EDGES, 8);
    c.bt = 0;
    fill_blocks(image, 8);
    CHECK_FAILS(run(&c, image, NULL, NULL), DROVEL_INVALID_ARGUMENT, "bt 0");
    c.bt = 20;
    CHECK_OK(run(&c, image, NULL, NULL));
    CHECK(strcmp(drovel_last_error(), "") == 0);
  }
}

/* The flat block reads no distance threshold: one that is none passes. */
static void test_flat_reads_no_threshold(void) {
  unsigned char image[SAMPLES * 2] = {0}, flat_dt_1[SAMPLES * 2] = {0};
  static const enum operation ops[] = {SLICES, VOLUME, CLASSIC};
  static const float thresholds[] = {0.0f, -3.0f, 40000.0f};
  size_t i, j;
  for (i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
    struct call c = valid_call(ops[i], 8);
    set_case(operation_names[ops[i]]);
    c.flat = 1;
    fill_blocks(flat_dt_1, 8);
    /* The result with dt 1 is the yardstick; the loop then repeats the call with thresholds that a
       Gaussian smoothing would refuse and wants the same bytes. */
    CHECK_OK(run(&c, flat_dt_1, NULL, NULL));
    for (j = 0; j < sizeof thresholds / sizeof thresholds[0]; ++j) {
      /* The classic smoothing refuses a dt above 15 even where flat. */
      if (ops[i] == CLASSIC && thresholds[j] > 15.0f) continue;
      c.dt_x = c.dt_y = c.dt_z = thresholds[j];
      fill_blocks(image, 8);
      CHECK_OK(run(&c, image, NULL, NULL));
      CHECK(same_bytes(image, flat_dt_1, SAMPLES));
    }
  }
}

/* ---- Progress and stops ----------------------------------------------------------- */

static void test_progress_and_stops(void) {
  /* whole holds the fully smoothed stack, before the stack as filled. Together they tell for each
     slice of a stopped call whether it was finished or left alone. */
  unsigned char image[SAMPLES * 2] = {0}, before[SAMPLES * 2] = {0}, whole[SAMPLES * 2] = {0};
  const size_t slice = (size_t)X * Y;
  int op, bits, z, flat;
  for (bits = 8; bits <= 16; bits += 8) {
    const size_t unit = sample_bytes(bits);
    char label[96];
    /* Slices report (i, 3) after slice i; a stop at slice 1 leaves slices
     * 0 and 1 smoothed, slice 2 as it was. */
    struct call c = valid_call(SLICES, bits);
    struct reports heard = no_stop();
    snprintf(label, sizeof label, "slice reports, %d-bit", bits);
    set_case(label);
    fill_blocks(whole, bits);
    CHECK_OK(run(&c, whole, record, &heard));
    CHECK(heard.count == Z);
    /* With three slices the reports are (0, 3), (1, 3) and (2, 3), in this order also when threads
       share the work. */
    for (z = 0; z < Z; ++z) CHECK(heard.current[z] == z && heard.maximum[z] == Z);
    /* On 3 threads, which may have begun slice 2 when the report comes. */
    c.threads = 3;
    fill_blocks(image, bits);
    memcpy(before, image, sizeof image);
    heard = no_stop();
    /* record stops at the report of slice 1, so it has heard two: slices 0 and 1. In 16 bits those
       are the first 2 * 576 * 2 = 2304 bytes, which must equal whole, while the remaining 1152
       must equal before. */
    heard.stop_at = 1;
    CHECK_FAILS(run(&c, image, record, &heard), DROVEL_STOPPED, "stopped by the progress callback");
    CHECK(heard.count == 2);
    /* The finished slices are compared with a run that had another thread count and no stop, so
       neither may influence the samples. */
    CHECK(same_bytes(image, whole, 2 * slice * unit));
    CHECK(same_bytes(image + 2 * slice * unit, before + 2 * slice * unit, slice * unit));
    /* A stop at the last report still says so. */
    heard = no_stop();
    /* The last report of three has current 2. By then the work is complete, so the image equals
       whole and yet the status is DROVEL_STOPPED. */
    heard.stop_at = Z - 1;
    fill_blocks(image, bits);
    CHECK_FAILS(run(&c, image, record, &heard), DROVEL_STOPPED, "stopped");
    CHECK(same_bytes(image, whole, SAMPLES * unit));

    /* Volumes report (z, z_size + 2 r) before slice z (r 3 for dt 1), (z + 1, z_size + 2)
     * with the flat block. */
    for (flat = 0; flat <= 1; ++flat) {
      struct call v = valid_call(VOLUME, bits);
      v.flat = flat;
      snprintf(label, sizeof label, "volume reports, %d-bit%s", bits, flat ? ", flat" : "");
      set_case(label);
      heard = no_stop();
      fill_blocks(image, bits);
      CHECK_OK(run(&v, image, record, &heard));
      CHECK(heard.count == Z);
      for (z = 0; z < Z; ++z) {
        /* For three slices the Gaussian reports are (0, 9), (1, 9), (2, 9), as 3 + 2 * 3 = 9; the
           flat ones are (1, 5), (2, 5), (3, 5). */
        CHECK(heard.current[z] == (flat ? z + 1 : z));
        CHECK(heard.maximum[z] == (flat ? Z + 2 : Z + 6));
      }
    }
    /* The rest report (0, 1) once, before they begin. */
    for (op = CLASSIC; op <= STRENGTH; ++op) {
      struct call one = valid_call((enum operation)op, bits);
      snprintf(label, sizeof label, "%s reports, %d-bit", operation_names[op], bits);
      set_case(label);
      heard = no_stop();
      fill_blocks(image, bits);
      CHECK_OK(run(&one, image, record, &heard));
      CHECK(heard.count == 1 && heard.current[0] == 0 && heard.maximum[0] == 1);
    }
    /* A stop of any but the slices leaves the image exactly as it was. */
    for (op = VOLUME; op <= STRENGTH; ++op) {
      struct call one = valid_call((enum operation)op, bits);
      snprintf(label, sizeof label, "a stop of %s, %d-bit", operation_names[op], bits);
      set_case(label);
      heard = no_stop();
      heard.stop_at = op == VOLUME ? 1 : 0; /* the volume after a slice was done */
      one.threads = 3;                      /* unread by the classic smoothing */
      fill_blocks(image, bits);
      memcpy(before, image, sizeof image);
      CHECK_FAILS(run(&one, image, record, &heard), DROVEL_STOPPED,
                  "stopped by the progress callback");
      /* The volume is stopped at its second report, when slice 0 had been worked out. That the
         caller's image shows nothing of it means results are held back until a stop is no longer
         possible. */
      CHECK(same_bytes(image, before, sizeof image));
    }
  }
}

/* A stop at a poll within slice i leaves slices 0 .. i - 1 (whose reports
 * came) smoothed and the rest as they were; the volume and the classic
 * smoothing's image as they were. Polls come with the time the work takes:
 * the calls are large enough to take many poll intervals, and the slices
 * are stopped at the first poll after slice 0 is done. A call that heard
 * no such poll must have succeeded. */
static void test_stops_at_polls(void) {
  /* 12 slices of 192 x 192 with dt 16 (67 x 67 weights); 96 x 96 x 8 with
   * dt 6 (27^3); the classic smoothing of 384 x 384 with dt 15 (47 x 47). */
  static const struct call calls[] = {
      {SLICES, 8, 192, 192, 12, 0, 16.0f, 16.0f, 16.0f, 20, DROVEL_MAX_NO_DEFAULT, 3},
      {VOLUME, 8, 96, 96, 8, 0, 6.0f, 6.0f, 6.0f, 20, DROVEL_MAX_NO_DEFAULT, 3},
      {CLASSIC, 8, 384, 384, 1, 0, 15.0f, 15.0f, 15.0f, 20, DROVEL_MAX_NO_DEFAULT, 0}};
  /* The room the largest call needs in 16 bits, 884736 bytes: twelve slices of 192 x 192. The
     other two calls need 147456 and 294912 bytes. A larger entry in calls would have to raise
     this. */
  const size_t most = 192 * 192 * 12 * 2;
  unsigned char* image = malloc(most);
  unsigned char* before = malloc(most);
  unsigned char* done_alone = malloc(most);
  size_t i, k;
  int bits;
  CHECK(image != NULL && before != NULL && done_alone != NULL);
  for (k = 0; k < sizeof calls / sizeof calls[0]; ++k) {
    for (bits = 8; bits <= 16; bits += 8) {
      struct call c = calls[k];
      const size_t slice = (size_t)c.x * c.y * sample_bytes(bits);
      const size_t size = slice * (size_t)c.z;
      struct reports heard = no_stop();
      drovel_status status;
      char label[64];
      unsigned seed = 99;
      snprintf(label, sizeof label, "a stop at a poll of %s, %d-bit", operation_names[c.op], bits);
      set_case(label);
      c.bits = bits;
      for (i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* Noise in each byte, so 16-bit samples are random in both halves. The seed starts anew
           for each call, which keeps the input the same from run to run. */
        before[i] = (unsigned char)(seed >> 16);
      }
      memcpy(image, before, size);
      /* The slices wait for one report, so that there is a finished slice to check; the others
         stop at the first poll they make. */
      heard.stop_at_poll = c.op == SLICES ? 1 : 0;
      status = run(&c, image, record, &heard);
      /* How many polls arrive depends on the speed of the machine, so a call without one is no
         failure, but then it must have run to its end. */
      if (!heard.stopped_at_poll) {
        printf("note: %s heard no poll to stop at\n", label);
        CHECK_OK(status);
        continue;
      }
      CHECK_FAILS(status, DROVEL_STOPPED, "stopped by the progress callback");
      /* Once a poll has been answered with a stop, the callback must not be called again, by
         whichever thread. */
      CHECK(heard.heard_after_stop == 0);
      if (c.op == SLICES) {
        const size_t done = (size_t)heard.count * slice;
        /* At least 1 because the stop waited for the first report, and fewer than all because a
           stop within a slice leaves that slice unfinished. */
        CHECK(heard.count >= 1 && heard.count < c.z);
        /* The slices that are done, smoothed on their own. */
        memcpy(done_alone, before, done);
        /* The same call on a stack cut to the finished slices. Slices are smoothed independently
           of each other, so it must give what the stopped call left in them. */
        c.z = heard.count;
        CHECK_OK(run(&c, done_alone, NULL, NULL));
        CHECK(same_bytes(image, done_alone, done));
        CHECK(same_bytes(image + done, before + done, size - done));
      } else {
        CHECK(same_bytes(image, before, size));
      }
    }
  }
  free(image);
  free(before);
  free(done_alone);
}

/* ---- Results that need no oracle ------------------------------------------------ */

static void fill(void* image, int bits, int value) {
  /* Sets each sample to one value, through the pointer that fits the width; value must lie within
     that width's range. */
  unsigned char* bytes = image;
  unsigned short* wide = image;
  int i;
  for (i = 0; i < SAMPLES; ++i) {
    if (bits == 16) {
      wide[i] = (unsigned short)value;
    } else {
      bytes[i] = (unsigned char)value;
    }
  }
}

/* Widened to int, so that the checks can compare samples of both widths with the same constants. i
   counts samples, not bytes. */
static int sample_at(const void* image, int bits, int i) {
  return bits == 16 ? ((const unsigned short*)image)[i] : ((const unsigned char*)image)[i];
}

static void set_sample(void* image, int bits, int i, int value) {
  if (bits == 16) {
    ((unsigned short*)image)[i] = (unsigned short)value;
  } else {
    ((unsigned char*)image)[i] = (unsigned char)value;
  }
}

/* Every smoothing is a weighted mean: a flat image stays as it is. With the
 * centre left out, a lone pixel far brighter than bt (in the middle slice)
 * is replaced by its neighbours' value; with it kept, it keeps its own
 * (they weigh nothing against it). */
static void test_smoothing_results(void) {
  unsigned char image[SAMPLES * 2] = {0}, flat_image[SAMPLES * 2] = {0};
  int op, bits, i;
  for (bits = 8; bits <= 16; bits += 8) {
    /* The spike stands 150 above the ground in 8 bits and 10000 in 16 bits, many times the
       threshold of 20 used in both. */
    const int ground = bits == 16 ? 40000 : 50, spike = bits == 16 ? 50000 : 200;
    const size_t size = SAMPLES * sample_bytes(bits);
    for (op = SLICES; op <= CLASSIC; ++op) {
      struct call c = valid_call((enum operation)op, bits);
      /* 1728 for slices and volume, 576 for the classic smoothing, which has no more than one
         slice to look at. */
      const int samples = c.x * c.y * c.z;
      char label[64];
      snprintf(label, sizeof label, "%s smoothing results, %d-bit", operation_names[op], bits);
      set_case(label);
      /* The loop runs on the field of the call itself, so both kernels are tried with the other
         arguments unchanged. */
      for (c.flat = 0; c.flat <= 1; ++c.flat) {
        fill(flat_image, bits, ground);
        memcpy(image, flat_image, size);
        CHECK_OK(run(&c, image, NULL, NULL));
        CHECK(same_bytes(image, flat_image, size));
        /* Column 12, row 12 of the middle slice: (1 * 24 + 12) * 24 + 12 = 876 in a stack of
           three, and 12 * 24 + 12 = 300 in a single image. It lies far enough inside for the mask
           to find neighbours on all sides. */
        set_sample(image, bits, (c.z / 2 * Y + 12) * X + 12, spike);
        CHECK_OK(run(&c, image, NULL, NULL));
        /* The ground must be back exactly, also around the spike: the neighbours give it no
           weight, and with its own centre left out it takes the mean of pixels that are all
           ground. */
        for (i = 0; i < samples; ++i) CHECK(sample_at(image, bits, i) == ground);
      }
    }
    /* Kept centres: the slices and the volume. */
    set_case(bits == 16 ? "kept centres, 16-bit" : "kept centres, 8-bit");
    fill(image, bits, ground);
    set_sample(image, bits, (Z / 2 * Y + 12) * X + 12, spike);
    /* From here flat_image holds the ground with the spike in it, because with kept centres that
       is the image that must come through unchanged. */
    memcpy(flat_image, image, size);
    /* run fixes the centre as left out, so these calls are written out. Between the two widths
       each kernel is tried on slices and on volumes, with thread counts of 0, 1 and 3. */
    if (bits == 16) {
      unsigned short* wide = (unsigned short*)image;
      CHECK_OK(drovel_smooth_slices_u16(wide, X, Y, Z, 0, 1.0f, 2.0f, 20, 0, 0, NULL, NULL));
      CHECK(same_bytes(image, flat_image, size));
      /* Works on the output of the slice call, which the line before has shown to equal the input,
         so the image need not be filled again. */
      CHECK_OK(drovel_smooth_volume_u16(wide, X, Y, Z, 1, 0.0f, 0.0f, 0.0f, 20, 0, 3, NULL, NULL));
    } else {
      CHECK_OK(drovel_smooth_slices_u8(image, X, Y, Z, 1, 0.0f, 0.0f, 20, 0, 1, NULL, NULL));
      CHECK(same_bytes(image, flat_image, size));
      CHECK_OK(drovel_smooth_volume_u8(image, X, Y, Z, 0, 1.0f, 1.0f, 0.5f, 20, 0, 0, NULL, NULL));
    }
    CHECK(same_bytes(image, flat_image, size));
  }
}

/* A vertical step between columns 11 and 12 of a 24 x 24 image. The 37-pixel
 * disc reaches 3 pixels: columns 0..8 and 15..23 see no edge. */
static void test_edge_results(void) {
  unsigned char image[X * Y * 2] = {0}, before[X * Y * 2] = {0};
  int bits, mode, i;
  for (bits = 8; bits <= 16; bits += 8) {
    const int white = bits == 16 ? 65535 : 255;
    /* The step is 160 high in 8 bits and 32000 in 16 bits, well above bt 20. Neither side is black
       or white, so a drawn pixel cannot be mistaken for an original one. */
    const int dark = bits == 16 ? 8000 : 40, light = bits == 16 ? 40000 : 200;
    int blacks = 0, top = 0;
    for (i = 0; i < X * Y; ++i) set_sample(before, bits, i, i % X < 12 ? dark : light);
    /* Edges drawn black, in a white ring with drawing mode 0; the rest kept. */
    for (mode = 0; mode <= 1; ++mode) {
      int whites = 0;
      char label[64];
      snprintf(label, sizeof label, "edges of a step, %d-bit, drawing mode %d", bits, mode);
      set_case(label);
      blacks = 0;
      memcpy(image, before, sizeof image);
      if (bits == 16) {
        CHECK_OK(drovel_edges_u16((unsigned short*)image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 1,
                                  mode, 0, NULL, NULL));
      } else {
        CHECK_OK(
            drovel_edges_u8(image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 1, mode, 0, NULL, NULL));
      }
      for (i = 0; i < X * Y; ++i) {
        const int x = i % X, v = sample_at(image, bits, i), was = sample_at(before, bits, i);
        if (v == 0) ++blacks;
        if (v == white) ++whites;
        /* Edges can lie in columns 9 to 14, and the white ring reaches one further, to 8 and 15.
           Outside these the image must be as it was. */
        if (x < 8 || x > 15) CHECK(v == was);
        /* A pixel is its old self, black, or, in mode 0 alone, white; the drawing may bring in no
           other value. */
        CHECK(v == was || v == 0 || (mode == 0 && v == white));
      }
      /* Y - 6 is 18: the disc reaches 3 pixels, so the three rows at the top and at the bottom
         carry no marks. The rest of the step must show at least one black pixel for each row on
         average. */
      CHECK(blacks >= Y - 6); /* the step marked down most of its length */
      CHECK(mode == 1 ? whites == 0 : whites > 0);
    }
    /* The mask: exactly the pixels drawing mode 1 blackens, the image only read. */
    set_case(bits == 16 ? "edge mask of a step, 16-bit" : "edge mask of a step, 8-bit");
    {
      unsigned char mask[X * Y];
      int edge_pixels = 0;
      memcpy(image, before, sizeof image);
      if (bits == 16) {
        CHECK_OK(drovel_edge_mask_u16((const unsigned short*)image, X, Y, 0, 20,
                                      DROVEL_MAX_NO_DEFAULT, 1, 0, mask, NULL, NULL));
      } else {
        CHECK_OK(drovel_edge_mask_u8(image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 1, 0, mask, NULL,
                                     NULL));
      }
      CHECK(memcmp(image, before, sizeof image) == 0);
      if (bits == 16) {
        /* The mask call has left the image alone, so the drawing call starts from the same pixels
           and should find the same edges. */
        CHECK_OK(drovel_edges_u16((unsigned short*)image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 1, 1,
                                  0, NULL, NULL));
      } else {
        CHECK_OK(drovel_edges_u8(image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 1, 1, 0, NULL, NULL));
      }
      for (i = 0; i < X * Y; ++i) {
        CHECK(mask[i] == 0 || mask[i] == 1);
        /* Black exactly where the mask is 1, the original value elsewhere. This works both ways
           because no original pixel is 0. */
        CHECK(sample_at(image, bits, i) == (mask[i] ? 0 : sample_at(before, bits, i)));
        edge_pixels += mask[i];
      }
      CHECK(edge_pixels >= Y - 6);
    }
    /* The strength: 0 where nothing responds, the largest as white. */
    set_case(bits == 16 ? "edge strength of a step, 16-bit" : "edge strength of a step, 8-bit");
    memcpy(image, before, sizeof image);
    if (bits == 16) {
      CHECK_OK(drovel_edge_strength_u16((unsigned short*)image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT,
                                        0, NULL, NULL));
    } else {
      CHECK_OK(drovel_edge_strength_u8(image, X, Y, 0, 20, DROVEL_MAX_NO_DEFAULT, 0, NULL, NULL));
    }
    for (i = 0; i < X * Y; ++i) {
      const int x = i % X, v = sample_at(image, bits, i);
      /* Narrower than the test on the drawn edges by one column on each side, as the strength has
         no white ring: a response needs the disc to reach across the step. */
      if (x < 9 || x > 14) CHECK(v == 0);
      if (v > top) top = v;
    }
    /* The response is rescaled so that its largest value becomes the largest sample, 255 or 65535. */
    CHECK(top == white);
    /* An image without edges becomes all 0, with either mask. */
    set_case(bits == 16 ? "edge strength of a flat image, 16-bit"
                        : "edge strength of a flat image, 8-bit");
    for (i = 0; i < X * Y; ++i) set_sample(image, bits, i, light);
    if (bits == 16) {
      /* With one grey level the largest response is 0, so there is nothing to scale by, and the
         result must still be all 0. max_no 1 is the lowest threshold allowed. */
      CHECK_OK(drovel_edge_strength_u16((unsigned short*)image, X, Y, 1, 20, 1, 1, NULL, NULL));
    } else {
      CHECK_OK(drovel_edge_strength_u8(image, X, Y, 1, 20, 1, 1, NULL, NULL));
    }
    for (i = 0; i < X * Y; ++i) CHECK(sample_at(image, bits, i) == 0);
  }
}

/* ---- PGM files and memory ---------------------------------------------------------- */

static char folder[64] = "";

/* A path in the test's folder (one of a few at a time). */
static const char* path_in(const char* name) {
  /* Four buffers used in turn, so a returned path holds until the fourth call after it. A test
     that needs more than four paths at once has to copy them. */
  static char paths[4][256];
  static int next = 0;
  char* path = paths[next++ % 4];
  /* The size is taken from paths[0], because path is a pointer and sizeof path would be the size
     of that. */
  snprintf(path, sizeof paths[0], "%s/%s", folder, name);
  return path;
}

static void write_whole(const char* path, const void* data, size_t size) {
  FILE* out = fopen(path, "wb");
  CHECK(out != NULL);
  CHECK(fwrite(data, 1, size, out) == size);
  /* Buffered bytes may reach the disk only at the close, so a failure to write them can first show
     here. */
  CHECK(fclose(out) == 0);
}

/* The file's bytes in a new block, *size of them; null when it cannot be read. */
static unsigned char* read_whole(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, room = 0, n;
  if (in == NULL) return NULL;
  do {
    if (used == room) {
      /* Grows to 4096, 12288, 28672 bytes and so on. It does so whenever the block is full, so
         fread is asked for at least one byte and a 0 from it means that nothing more comes. An
         empty file gives a block and a size of 0, not null. The caller frees the block. */
      room = room * 2 + 4096;
      data = realloc(data, room);
      CHECK(data != NULL);
    }
    n = fread(data + used, 1, room - used, in);
    used += n;
  } while (n > 0);
  fclose(in);
  *size = used;
  return data;
}

static int file_holds(const char* path, const void* data, size_t size) {
  size_t got = 0;
  unsigned char* bytes = read_whole(path, &got);
  /* The size is compared before the contents, so same_bytes stays inside both blocks. free takes
     the null of an unreadable file as well. */
  const int same = bytes != NULL && got == size && same_bytes(bytes, data, size);
  free(bytes);
  return same;
}

/* A 5 x 3 fixture: bytes, and samples of either width for maximum 1000. */
enum { PX = 5, PY = 3, PIXELS = PX * PY };
/* Has the values at the ends of a byte and around 128, where a signed char would turn negative. */
static const unsigned char fixture[PIXELS] = {0,  1,  2,  127, 128, 254, 255, 10,
                                              20, 30, 40, 50,  60,  70,  80};
/* 1000 is the maximum itself, which is allowed. Values such as 256 and 258 show a swap of the two
   bytes: 258 is 0x0102 and would come back as 513. */
static const unsigned short fixture16[PIXELS] = {0,   1,   255, 256, 1000, 999, 500, 258,
                                                 511, 512, 42,  7,   768,  300, 1};

/* The file put_image writes: "P5\n<w> <h>\n<max>\n", then one byte per
 * sample up to 255, two (most significant first) above. */
static size_t pgm_bytes(const unsigned short* samples, int maxval, unsigned char* out) {
  /* sprintf returns the length without the terminating zero, so the first sample overwrites that
     zero. The longest result here is 12 bytes of header and 30 of samples, 42 in all, within the
     64 the callers provide. */
  size_t at = (size_t)sprintf((char*)out, "P5\n%d %d\n%d\n", PX, PY, maxval);
  int i;
  for (i = 0; i < PIXELS; ++i) {
    if (maxval > 255) out[at++] = (unsigned char)(samples[i] >> 8);
    out[at++] = (unsigned char)(samples[i] & 0xff);
  }
  return at;
}

static void test_pgm_round_trips(void) {
  unsigned short widened[PIXELS], small16[PIXELS];
  unsigned char expected[64], *data = NULL, *image = NULL;
  unsigned short* samples = NULL;
  size_t size = 0, expected_size;
  int x = 0, y = 0, maxval = 0, i;
  const char* file8 = path_in("fixture8.pgm");
  const char* file16 = path_in("fixture16.pgm");
  /* widened is what a 16-bit read of the 8-bit file must give. small16 is folded into 0 to 200
     (255 % 201 is 54), since a sample above the stated maximum of 200 would be refused. */
  for (i = 0; i < PIXELS; ++i)
    widened[i] = fixture[i], small16[i] = (unsigned short)(fixture[i] % 201);

  set_case("encode and decode, 8-bit");
  expected_size = pgm_bytes(widened, 255, expected);
  CHECK_OK(drovel_encode_pgm_u8(fixture, PX, PY, &data, &size));
  /* expected is put together by pgm_bytes without the library, so an error shared by its encoder
     and decoder cannot hide in the round trip. */
  CHECK(size == expected_size && same_bytes(data, expected, size));
  CHECK_OK(drovel_decode_pgm_u8(data, size, 0, &image, &x, &y));
  CHECK(x == PX && y == PY && same_bytes(image, fixture, PIXELS));
  drovel_free(image);
  /* The limit equals the 15 pixels of the image and must let it pass; test_refused_reads has the
     same size refused at 14. The 8-bit data come back widened, with their own maximum of 255. */
  CHECK_OK(drovel_decode_pgm_u16(data, size, PIXELS, &samples, &x, &y, &maxval));
  CHECK(x == PX && y == PY && maxval == 255 && same_bytes(samples, widened, sizeof widened));
  drovel_free(samples);
  drovel_free(data);

  set_case("encode and decode, 16-bit, maximum 1000 and 200");
  expected_size = pgm_bytes(fixture16, 1000, expected);
  CHECK_OK(drovel_encode_pgm_u16(fixture16, PX, PY, 1000, &data, &size));
  CHECK(size == expected_size && same_bytes(data, expected, size));
  CHECK_OK(drovel_decode_pgm_u16(data, size, 0, &samples, &x, &y, &maxval));
  CHECK(x == PX && y == PY && maxval == 1000 && same_bytes(samples, fixture16, sizeof fixture16));
  drovel_free(samples);
  drovel_free(data);
  expected_size = pgm_bytes(small16, 200, expected);
  CHECK_OK(drovel_encode_pgm_u16(small16, PX, PY, 200, &data, &size));
  CHECK(size == expected_size && same_bytes(data, expected, size));
  drovel_free(data);

  set_case("decode with comments and bytes after the raster");
  {
    static const char text[] = "P5 # a comment\n2\t1#another\n255\nABtrailing bytes";
    /* sizeof text - 1 leaves out the string's terminating zero. The first comment follows a space
       and the second sits directly on a digit, and the bytes after A and B must be ignored. */
    CHECK_OK(drovel_decode_pgm_u8(text, sizeof text - 1, 2, &image, &x, &y));
    CHECK(x == 2 && y == 1 && image[0] == 'A' && image[1] == 'B');
    drovel_free(image);
  }

  set_case("write and read files");
  CHECK_OK(drovel_write_pgm_u8(file8, fixture, PX, PY));
  expected_size = pgm_bytes(widened, 255, expected);
  CHECK(file_holds(file8, expected, expected_size));
  CHECK_OK(drovel_read_pgm_u8(file8, PIXELS, &image, &x, &y));
  CHECK(x == PX && y == PY && same_bytes(image, fixture, PIXELS));
  drovel_free(image);
  CHECK_OK(drovel_read_pgm_u16(file8, 0, &samples, &x, &y, &maxval));
  CHECK(x == PX && y == PY && maxval == 255 && same_bytes(samples, widened, sizeof widened));
  drovel_free(samples);
  CHECK_OK(drovel_write_pgm_u16(file16, fixture16, PX, PY, 1000));
  expected_size = pgm_bytes(fixture16, 1000, expected);
  CHECK(file_holds(file16, expected, expected_size));
  CHECK_OK(drovel_read_pgm_u16(file16, 0, &samples, &x, &y, &maxval));
  CHECK(x == PX && y == PY && maxval == 1000 && same_bytes(samples, fixture16, sizeof fixture16));
  drovel_free(samples);
  /* Written over: the new image replaces the old. */
  CHECK_OK(drovel_write_pgm_u16(file8, small16, PX, PY, 200));
  /* The new contents are 26 bytes like the old, but with another maximum and other samples, so
     comparing the whole file shows that it was replaced. */
  expected_size = pgm_bytes(small16, 200, expected);
  CHECK(file_holds(file8, expected, expected_size));
  /* Must do nothing, as free does with a null pointer. */
  drovel_free(NULL);
}

/* Outputs of a read that a failure must leave alone. */
struct read_outputs {
  unsigned char* image;
  unsigned short* samples;
  int x, y, maxval;
};

/* These exist for their addresses alone: an output pointer that still points here was not touched,
   whereas null would not tell an untouched output from one that was cleared. */
static unsigned char sentinel_byte;
static unsigned short sentinel_sample;

static struct read_outputs untouched(void) {
  struct read_outputs o;
  o.image = &sentinel_byte;
  o.samples = &sentinel_sample;
  /* No size or maximum can be -7, so a write to one of these is noticed. */
  o.x = o.y = o.maxval = -7;
  return o;
}

static int still_untouched(const struct read_outputs* o) {
  return o->image == &sentinel_byte && o->samples == &sentinel_sample && o->x == -7 && o->y == -7 &&
         o->maxval == -7;
}

/* One read, from a file (path) or from memory (data), of either width. */
struct read_case {
  const char* label;
  int from_file, wide;
  const char* path;
  const char* data;
  size_t size;
  int max_pixels;
  drovel_status status;
  const char* words;
};

/* Calls one of the four read functions. The 8-bit ones are given neither samples nor maxval, so
   for them those two stay untouched in any case. */
static drovel_status read_as(const struct read_case* c, struct read_outputs* o) {
  if (c->from_file) {
    return c->wide
               ? drovel_read_pgm_u16(c->path, c->max_pixels, &o->samples, &o->x, &o->y, &o->maxval)
               : drovel_read_pgm_u8(c->path, c->max_pixels, &o->image, &o->x, &o->y);
  }
  return c->wide ? drovel_decode_pgm_u16(c->data, c->size, c->max_pixels, &o->samples, &o->x, &o->y,
                                         &o->maxval)
                 : drovel_decode_pgm_u8(c->data, c->size, c->max_pixels, &o->image, &o->x, &o->y);
}

/* Expands to two values, the pointer and the length without the terminating zero, and so fills two
   members or two arguments at once. It needs a literal or an array, as sizeof of a pointer would
   give the wrong length. */
#define TEXT(s) s, sizeof s - 1

static void test_refused_reads(void) {
  static const char plain[] = "P2\n1 1\n255\n0\n";
  const char* missing = path_in("missing.pgm");
  const char* text = path_in("text.pgm");
  const char* wide_file = path_in("fixture16.pgm"); /* written by test_pgm_round_trips */
  /* Some rows also fix the order of the checks. The 20000 x 20000 header has no raster behind it,
     and still the size is what is refused. A negative limit is reported although the data are
     plain PGM, and so wrong themselves. */
  const struct read_case cases[] = {
      {"a missing file", 1, 0, missing, NULL, 0, 0, DROVEL_IO_ERROR,
       "cannot be opened: No such file or directory"},
      {"a folder", 1, 1, folder, NULL, 0, 0, DROVEL_IO_ERROR, "cannot be read: Is a directory"},
      {"a text file", 1, 0, text, NULL, 0, 0, DROVEL_NOT_PGM, "does not have a binary PGM header"},
      {"a 16-bit file as bytes", 1, 0, wide_file, NULL, 0, 0, DROVEL_WRONG_DEPTH,
       "is 16-bit PGM: its maximum grey value 1000 is above 255"},
      {"a file past the caller's limit", 1, 1, wide_file, NULL, 0, PIXELS - 1, DROVEL_TOO_LARGE,
       "is too large: 5x3 is 15 pixels, above the limit of 14 pixels"},
      {"plain PGM", 0, 0, NULL, TEXT(plain), 0, DROVEL_NOT_PGM,
       "PGM data does not have a binary PGM header: its magic number is \"P2\""},
      {"no bytes", 0, 1, NULL, plain, 0, 0, DROVEL_NOT_PGM, "it is empty"},
      {"a short raster", 0, 0, NULL, TEXT("P5\n3 2\n255\nab"), 0, DROVEL_NOT_PGM,
       "has the wrong size: the file holds 2 of the 6 pixel bytes that 3x2 needs"},
      {"a short 16-bit raster", 0, 1, NULL, TEXT("P5\n2 1\n300\nabc"), 0, DROVEL_NOT_PGM,
       "holds 3 of the 4 pixel bytes"},
      {"a maximum of 0", 0, 1, NULL, TEXT("P5\n3 2\n0\n"), 0, DROVEL_NOT_PGM,
       "the maximum grey value is 0"},
      {"a maximum above 65535", 0, 1, NULL, TEXT("P5\n3 2\n65536\n"), 0, DROVEL_NOT_PGM,
       "above 65535"},
      {"16-bit data as bytes", 0, 0, NULL, TEXT("P5\n1 1\n256\n\1\0"), 0, DROVEL_WRONG_DEPTH,
       "PGM data is 16-bit PGM"},
      {"past the default limit", 0, 0, NULL, TEXT("P5\n20000 20000\n255\n"), 0, DROVEL_TOO_LARGE,
       "20000x20000 is 400000000 pixels, above the limit of 268435456 pixels"},
      {"past the caller's limit", 0, 1, NULL, TEXT("P5\n4 4\n255\n0123456789abcdef"), 15,
       DROVEL_TOO_LARGE, "above the limit of 15 pixels"},
      {"a negative limit", 0, 0, NULL, TEXT(plain), -1, DROVEL_INVALID_ARGUMENT,
       "max_pixels -1 must be a pixel count of 1 or more, or 0 for the default of 268435456"},
      {"a negative limit on a file", 1, 1, wide_file, NULL, 0, INT_MIN, DROVEL_INVALID_ARGUMENT,
       "max_pixels -2147483648"},
      {"a null path", 1, 0, NULL, NULL, 0, 0, DROVEL_INVALID_ARGUMENT, "path is null"},
      {"null data", 0, 1, NULL, NULL, 10, 0, DROVEL_INVALID_ARGUMENT, "data is null"},
  };
  size_t i;
  /* Made before the loop opens it; the table above needed just its path. */
  write_whole(text, "hello\n", 6);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct read_case* c = &cases[i];
    struct read_outputs o = untouched();
    char label[128];
    snprintf(label, sizeof label, "refused read: %s (%s)", c->label, c->wide ? "u16" : "u8");
    set_case(label);
    CHECK_FAILS(read_as(c, &o), c->status, c->words);
    /* A fault of the file names it. */
    if (c->from_file && c->status != DROVEL_INVALID_ARGUMENT)
      CHECK(strstr(drovel_last_error(), c->path) != NULL);
    CHECK(still_untouched(&o));
  }
  /* Each output pointer null in turn. */
  set_case("null outputs of reads");
  {
    const char* file = path_in("fixture16.pgm");
    struct read_outputs o = untouched();
    /* One output pointer is null in each call. The two decode calls use plain PGM, which would be
       refused for its contents, so the answer also shows that the pointers are checked before the
       data are looked at. */
    CHECK_FAILS(drovel_read_pgm_u8(file, 0, NULL, &o.x, &o.y), DROVEL_INVALID_ARGUMENT,
                "image is null");
    CHECK_FAILS(drovel_read_pgm_u16(file, 0, &o.samples, NULL, &o.y, &o.maxval),
                DROVEL_INVALID_ARGUMENT, "x_size is null");
    CHECK_FAILS(drovel_decode_pgm_u8(TEXT(plain), 0, &o.image, &o.x, NULL), DROVEL_INVALID_ARGUMENT,
                "y_size is null");
    CHECK_FAILS(drovel_decode_pgm_u16(TEXT(plain), 0, &o.samples, &o.x, &o.y, NULL),
                DROVEL_INVALID_ARGUMENT, "maxval is null");
    CHECK(still_untouched(&o));
  }
}

static void test_refused_writes(void) {
  /* A copy of fixture16 with sample 4 raised to 1001. In rows of five that is x 4, y 0, which the
     message has to name. */
  unsigned short above[PIXELS];
  unsigned char* data = &sentinel_byte;
  size_t size = 12345;
  const char* kept = path_in("kept.pgm");
  const char* no_folder = path_in("no/such/out.pgm");
  /* An empty name gives the folder's path with a slash at its end. */
  const char* dir_slash = path_in("");
  static const char old[] = "the earlier file";
  memcpy(above, fixture16, sizeof above);
  above[4] = 1001;
  /* Written with its terminating zero; the comparison after the refused writes uses the same size. */
  write_whole(kept, old, sizeof old);

  /* Refused before anything is written: the earlier file stays. */
  set_case("writes refused for their arguments");
  CHECK_FAILS(drovel_write_pgm_u16(kept, above, PX, PY, 1000), DROVEL_INVALID_ARGUMENT,
              "the sample at x 4, y 0 is 1001, above the maximum grey value 1000");
  CHECK(strstr(drovel_last_error(), kept) != NULL);
  CHECK_FAILS(drovel_write_pgm_u16(kept, fixture16, PX, PY, 0), DROVEL_INVALID_ARGUMENT,
              "the maximum grey value is 0; it must be 1 to 65535");
  CHECK_FAILS(drovel_write_pgm_u16(kept, fixture16, PX, PY, 65536), DROVEL_INVALID_ARGUMENT,
              "the maximum grey value is 65536");
  CHECK_FAILS(drovel_write_pgm_u8(kept, fixture, 0, PY), DROVEL_INVALID_ARGUMENT,
              "the width is 0; it must be at least 1");
  CHECK_FAILS(drovel_write_pgm_u16(kept, fixture16, PX, -1, 1000), DROVEL_INVALID_ARGUMENT,
              "the height is -1");
  /* 65536 * 65536 is 4294967296. The fixture has 15 bytes, so the sizes must be refused before a
     pixel is read. */
  CHECK_FAILS(drovel_write_pgm_u8(kept, fixture, 65536, 65536), DROVEL_INVALID_ARGUMENT,
              "65536x65536 is 4294967296 pixels, more than an int holds");
  CHECK_FAILS(drovel_write_pgm_u8(kept, NULL, PX, PY), DROVEL_INVALID_ARGUMENT, "image is null");
  CHECK_FAILS(drovel_write_pgm_u16(NULL, fixture16, PX, PY, 1000), DROVEL_INVALID_ARGUMENT,
              "path is null");
  /* One look at the end is enough: had a single one of the calls above written to the file, the
     earlier text would be gone. */
  CHECK(file_holds(kept, old, sizeof old));

  set_case("writes that fail on the system");
  CHECK_FAILS(drovel_write_pgm_u8(no_folder, fixture, PX, PY), DROVEL_IO_ERROR,
              "cannot create a new file in its folder");
  CHECK(strstr(drovel_last_error(), no_folder) != NULL);
  CHECK_FAILS(drovel_write_pgm_u8(dir_slash, fixture, PX, PY), DROVEL_IO_ERROR, "Is a directory");
  CHECK_FAILS(drovel_write_pgm_u16(folder, fixture16, PX, PY, 1000), DROVEL_IO_ERROR,
              "Is a directory");
  /* On Linux this device opens for writing but answers each write with no space left, so it
     reaches a failure that comes after the opening. It is left out where it does not exist. */
  if (access("/dev/full", W_OK) == 0) {
    CHECK_FAILS(drovel_write_pgm_u8("/dev/full", fixture, PX, PY), DROVEL_IO_ERROR,
                "Can't write image /dev/full: No space left on device");
  } else {
    printf("skipped: /dev/full cannot be written here\n");
  }

  set_case("encodes refused");
  CHECK_FAILS(drovel_encode_pgm_u16(above, PX, PY, 1000, &data, &size), DROVEL_INVALID_ARGUMENT,
              "above the maximum grey value 1000");
  CHECK_FAILS(drovel_encode_pgm_u8(fixture, PX, 0, &data, &size), DROVEL_INVALID_ARGUMENT,
              "the height is 0");
  CHECK_FAILS(drovel_encode_pgm_u8(NULL, PX, PY, &data, &size), DROVEL_INVALID_ARGUMENT,
              "image is null");
  CHECK_FAILS(drovel_encode_pgm_u8(fixture, PX, PY, NULL, &size), DROVEL_INVALID_ARGUMENT,
              "data is null");
  CHECK_FAILS(drovel_encode_pgm_u16(fixture16, PX, PY, 1000, &data, NULL), DROVEL_INVALID_ARGUMENT,
              "size is null");
  /* None of the refused encodes may have set its outputs, neither to a block nor to null and 0. */
  CHECK(data == &sentinel_byte && size == 12345);
}

/* ---- Out of memory ------------------------------------------------------------------ */

/* dt 11000 reaches 22001 pixels: the 16 x 16 slice's enlarged copy and its
 * mask alone need about 1.9 GB each, which 1 GiB of address space cannot
 * give. In a child, so that the limit ends with it. */
static void test_out_of_memory(void) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DROVEL_THREAD_SANITIZER)
  printf(
      "skipped: out of memory under a limit on the address space (the sanitizer's "
      "shadow memory takes more than the limit)\n");
#else
  pid_t child;
  int status = 0;
  /* Output still buffered would be copied into the child by fork and written a second time when
     the child exits. */
  fflush(stdout);
  fflush(stderr);
  child = fork();
  CHECK(child >= 0);
  if (child == 0) {
    /* For the 16 x 16 image the enlarged side is 16 + 2 * 22001 = 44018, and its square is
       1937584324 bytes. The limit is 1073741824. The 16-bit copy needs twice as much. */
    const struct rlimit limit = {(rlim_t)1 << 30, (rlim_t)1 << 30};
    unsigned char image[16 * 16], before[16 * 16];
    unsigned short wide[16 * 16], wide_before[16 * 16];
    const char* message;
    int i;
    set_case("out of memory, in a child with 1 GiB of address space");
    for (i = 0; i < 16 * 16; ++i)
      image[i] = (unsigned char)(i * 7), wide[i] = (unsigned short)(i * 251);
    memcpy(before, image, sizeof image);
    memcpy(wide_before, wide, sizeof wide);
    /* From here on the child's whole address space is bounded, so what it needs itself, the images
       and their copies, was set up before. */
    CHECK(setrlimit(RLIMIT_AS, &limit) == 0);
    CHECK_FAILS(
        drovel_smooth_slices_u8(image, 16, 16, 1, 0, 11000.0f, 11000.0f, 20, 1, 0, NULL, NULL),
        DROVEL_OUT_OF_MEMORY, "not enough memory for the ");
    /* Which block it finds it cannot have first is the library's choice:
     * the message names it, and how much it needed. */
    message = drovel_last_error();
    /* 26 is the length of the fixed beginning. Behind it must come a letter, the start of the
       block's name, and somewhere a digit for the amount. */
    CHECK(strncmp(message, "not enough memory for the ", 26) == 0 && isalpha(message[26]));
    CHECK(strpbrk(message + 26, "0123456789") != NULL);
    CHECK(same_bytes(image, before, sizeof image));
    CHECK_FAILS(
        drovel_smooth_slices_u16(wide, 16, 16, 1, 0, 11000.0f, 11000.0f, 20, 1, 3, NULL, NULL),
        DROVEL_OUT_OF_MEMORY, "not enough memory for the ");
    CHECK(same_bytes(wide, wide_before, sizeof wide));
    /* exit runs the handlers the child took over from its parent; remove_files sees another
       process id and leaves the folder to the parent. */
    exit(EXIT_SUCCESS);
  }
  set_case("out of memory, the child's status");
  CHECK(waitpid(child, &status, 0) == child);
  /* A failed check in the child gives EXIT_FAILURE and a crash a signal, so both end up here as a
     failure of the parent. */
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS);
#endif
}

/* ---- The program --------------------------------------------------------------------- */

static pid_t folder_owner;

/* At exit of the process that made the folder, not of a child's. */
static void remove_files(void) {
  /* Must list each file the tests leave in the folder, because rmdir does not remove a folder that
     still holds something. */
  static const char* const names[] = {"fixture8.pgm", "fixture16.pgm", "text.pgm", "kept.pgm"};
  size_t i;
  if (getpid() != folder_owner) return;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) remove(path_in(names[i]));
  rmdir(folder);
}

/* The kept scratch goes back to the system on request, and the calls after
 * the trim give the same samples. */
static void test_trim_scratch(void) {
  unsigned char image[SAMPLES], again[SAMPLES];
  int i;
  set_case("trim the kept scratch");
  /* A fixed pattern with values from 0 to 250, the same for both runs through the copy below. */
  for (i = 0; i < SAMPLES; ++i) image[i] = (unsigned char)(i * 37 % 251);
  memcpy(again, image, sizeof image);
  CHECK_OK(drovel_smooth_volume_u8(image, X, Y, Z, 0, 1.0f, 1.0f, 1.0f, 20, 0, 2, NULL, NULL));
  /* The volume call before this has left scratch behind, so the first trim has something to give
     back; the second finds nothing and returns 0. */
  CHECK(drovel_trim_scratch() > 0);
  CHECK(drovel_trim_scratch() == 0);
  /* Has to allocate its scratch anew, and must reach the same samples as the run before the trim. */
  CHECK_OK(drovel_smooth_volume_u8(again, X, Y, Z, 0, 1.0f, 1.0f, 1.0f, 20, 0, 2, NULL, NULL));
  CHECK(same_bytes(image, again, sizeof image));
}

int main(void) {
  /* An array and not a pointer to a literal, since mkdtemp writes the name it chose over the six
     X. */
  char pattern[] = "/tmp/drovel_c_interface_XXXXXX";
  CHECK(mkdtemp(pattern) != NULL);
  snprintf(folder, sizeof folder, "%s", pattern);
  /* Set before the handler is registered, which compares it with the process that is exiting. From
     the atexit on, a failed check also cleans up, as it leaves through exit. */
  folder_owner = getpid();
  atexit(remove_files);

  test_version_statuses_and_limits();
  test_half_extent();
  test_out_of_memory();
  test_refused_image_calls();
  test_flat_reads_no_threshold();
  test_progress_and_stops();
  test_stops_at_polls();
  test_smoothing_results();
  test_edge_results();
  /* Has to run before test_refused_reads, which opens the fixture16.pgm written here. */
  test_pgm_round_trips();
  test_refused_reads();
  test_refused_writes();
  test_trim_scratch();
  printf("c_interface_test: all checks passed\n");
  return EXIT_SUCCESS;
}
