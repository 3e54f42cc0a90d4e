/* A guest written in C against korvex_guest.h only: the second process of the
 * C library's tests.
 *
 *   guest_program nulls            every export on a null handle
 *   guest_program absent <game>    one attempt that must fail at once
 *   guest_program run <game>       connect (waiting), report, draw, answer the
 *                                  host's commands until the host exits
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvex_guest.h"

/* Picks one of three test modes from the first argument and drives the C interface through it,
   recording broken expectations in a shared failure counter that decides the exit code. In the
   long mode it connects, reports a fixed world, defines a picture, then loops: each update yields
   a batch of events, which are answered through the same handle before a frame is drawn and
   published. Answers go back as formatted text, so the other side can compare what arrived here
   with what it sent. The handle is closed once the connection has ended. */
_Static_assert(sizeof(KorvexGuestEvent) == 80, "KorvexGuestEvent is 80 bytes");
/* The sizes are checked at compile time, so a changed or differently padded struct stops the build
   instead of shifting fields at run time. */
_Static_assert(sizeof(KorvexGuestCamera) == 160, "KorvexGuestCamera is 160 bytes");
_Static_assert(sizeof(KorvexGuestInput) == 40, "KorvexGuestInput is 40 bytes");
_Static_assert(sizeof(KorvexGuestEntity) == 64, "KorvexGuestEntity is 64 bytes");
_Static_assert(sizeof(KorvexGuestD3D11Options) == 20, "KorvexGuestD3D11Options is 20 bytes");

/* The same two sizes define the picture and drive the drawing loops, so they must change together.
   Both stay below 256, which lets a pixel's x (up to 63) and y (up to 31) fit in one colour byte. */
#define PICTURE_W 64
#define PICTURE_H 32

static int failures = 0;

/* A failed check prints and counts but doesn't stop the run, so one run can show several failures;
   each mode turns a nonzero count into exit code 1. */
static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "guest_program: %s\n", what);
    ++failures;
  }
}

static int run_nulls(void) {
  KorvexGuestEvent event;
  KorvexGuestCamera camera;
  KorvexGuestInput input;
  uint8_t* colour = NULL;
  /* 5 and 6 are marker values: the check after render_size can tell untouched outputs from ones
     overwritten with zeros. */
  int32_t w = 5, h = 6;
  float p[3] = {1, 2, 3};
  check(korvex_guest_ended(NULL), "ended(null) is true");
  check(!korvex_guest_sleeping(NULL), "sleeping(null) is false");
  check(korvex_guest_update(NULL) == 0, "update(null) is 0");
  check(!korvex_guest_event(NULL, 0, &event), "event(null) is false");
  check(!korvex_guest_camera(NULL, &camera), "camera(null) is false");
  check(!korvex_guest_input(NULL, &input), "input(null) is false");
  check(!korvex_guest_collision(NULL, 0, NULL, NULL, NULL), "collision(null) is false");
  korvex_guest_render_size(NULL, &w, &h);
  check(w == 5 && h == 6, "render_size(null) leaves the sizes");
  check(korvex_guest_picture(NULL, 4, 4, 0) == -1, "picture(null) is -1");
  check(!korvex_guest_frame(NULL, &colour, NULL) && colour == NULL, "frame(null) is false");
  /* These calls have no result to check; the test is that each returns on a null handle, so that
     the lines after them are reached. */
  korvex_guest_publish(NULL, 1);
  korvex_guest_pace(NULL, 0.0f, 1000.0f);
  korvex_guest_set_pose(NULL, 1, p, 0.0f);
  korvex_guest_set_view(NULL, p, 90.0f, 0.0f, 0);
  korvex_guest_spawned(NULL, 1, "x", p, 0.0f);
  korvex_guest_died(NULL, 1, 2);
  korvex_guest_damage(NULL, 1, 2, 3.0f);
  korvex_guest_reply(NULL, 1, 1);
  korvex_guest_answer(NULL, 1, 1, "x");
  korvex_guest_custom(NULL, "a", "b");
  korvex_guest_send_entities(NULL, NULL, 0);
  check(korvex_guest_send_boxes(NULL, p, 0) == 0, "send_boxes(null) is 0");
  check(korvex_guest_send_triangles(NULL, p, 0) == 0, "send_triangles(null) is 0");
  check(korvex_guest_error(NULL) == NULL, "error(null) is null");
  check(korvex_guest_d3d11_publish(NULL, NULL, NULL, NULL, NULL, 0, 0) == -1, "d3d11_publish(null) is -1");
  /* The texture argument is deliberately not null, which leaves the handle as the reason for the
     -1. */
  check(korvex_guest_d3d11_queue(NULL, p, NULL, NULL, 0, 0) == -1, "d3d11_queue(null) is -1");
  check(korvex_guest_d3d11_render_event() != NULL, "render_event gives a callback");
  korvex_guest_close(NULL);
  return failures == 0 ? 0 : 1;
}

static int run_absent(const char* game) {
  KorvexGuestHandle* guest = korvex_guest_try_connect(game);
  check(guest == NULL, "try_connect without an offer gives null");
  /* Normally this closes null; if the connection did succeed, the failure is already counted and
     the handle is still released. */
  korvex_guest_close(guest);
  return failures == 0 ? 0 : 1;
}

/* The frame's pixels: colour (x, y, frame, 255), depth x + y. */
static void draw(uint8_t* colour, uint8_t* depth, uint32_t frame) {
  for (uint32_t y = 0; y < PICTURE_H; ++y) {
    for (uint32_t x = 0; x < PICTURE_W; ++x) {
      /* Rows are tightly packed at 4 bytes a pixel: pixel (3, 2) starts at 4 * (2 * 64 + 3) = 524,
         in the colour and the depth buffer alike. */
      uint8_t* px = colour + 4 * (y * PICTURE_W + x);
      float d = (float)(x + y);
      px[0] = (uint8_t)x;
      px[1] = (uint8_t)y;
      px[2] = (uint8_t)frame;
      px[3] = 255;
      /* The depth buffer is a byte pointer, so the float is copied bytewise rather than stored
         through a cast, which would depend on alignment and aliasing. Pixel (3, 2) holds 5.0. */
      memcpy(depth + 4 * (y * PICTURE_W + x), &d, 4);
    }
  }
}

static void report_world(KorvexGuestHandle* guest) {
  static KorvexGuestEntity entities[130];
  static const float boxes[6] = {8, 8, 8, 1, 1, 1};
  /* Nine floats a triangle, three corners of x, y, z. The second spans x = 8 to 24; floor(8 / 16)
     = 0 and floor(24 / 16) = 1, so it reaches chunks (0,0,0) and (1,0,0). The first shares
     (0,0,0), hence two distinct chunks in the check below. */
  static const float triangles[18] = {1, 1, 1, 2,  1, 1, 1, 2, 1, /* chunk (0,0,0) */
                                      8, 1, 1, 24, 1, 1, 8, 2, 1 /* across x = 16 */};
  float at[3] = {1.5f, 2.5f, 3.5f};
  float eye[3] = {1.0f, 3.0f, 1.0f};
  size_t i;
  char name[32];
  /* Each entity keeps only a pointer to its name, so each needs its own buffer; pointing them all
     at the one scratch buffer would give every entity the last name written. */
  static char names[130][32];
  for (i = 0; i < 130; ++i) {
    snprintf(name, sizeof name, "npc %u", (unsigned)i);
    memcpy(names[i], name, sizeof name);
    memset(&entities[i], 0, sizeof entities[i]);
    entities[i].id = 1000 + i;
    /* Even entries have no kind, so the report covers a null string as well as a set one. */
    entities[i].kind = i % 2 ? "wolf" : NULL;
    entities[i].name = names[i];
    entities[i].position[0] = (float)i;
    entities[i].width = 2.0f;
    entities[i].height = 3.0f;
    entities[i].depth = 4.0f;
    entities[i].health = 50.0f;
    entities[i].max_health = 100.0f;
    entities[i].team = 7;
  }
  korvex_guest_set_pose(guest, 42, at, 0.5f);
  korvex_guest_set_view(guest, eye, 75.0f, 3.5f, 3);
  korvex_guest_spawned(guest, 5, "chicken", at, 0.0f);
  korvex_guest_died(guest, 5, 6);
  korvex_guest_damage(guest, 6, 5, 12.5f);
  korvex_guest_custom(guest, "hello", "from C");
  korvex_guest_send_entities(guest, entities, 130);
  check(korvex_guest_send_boxes(guest, boxes, 1) == 1, "one box fills one chunk");
  check(korvex_guest_send_triangles(guest, triangles, 2) == 2, "two triangles fill two chunks");
}

static void answer_query(KorvexGuestHandle* guest, const KorvexGuestEvent* e) {
  char text[256];
  if (strcmp(e->text, "camera") == 0) {
    KorvexGuestCamera camera;
    if (korvex_guest_camera(guest, &camera)) {
      /* The cast makes the argument match %llu on platforms where the 64-bit type is a plain
         unsigned long. */
      snprintf(text, sizeof text, "%llu %u %u", (unsigned long long)camera.camera_id, camera.width, camera.height);
    } else {
      snprintf(text, sizeof text, "none");
    }
  } else if (strcmp(e->text, "input") == 0) {
    KorvexGuestInput input;
    int got = korvex_guest_input(guest, &input);
    snprintf(text, sizeof text, "%d %llu %u %u %g", got, (unsigned long long)input.buttons, input.possessed,
             input.flag1, input.move_y);
  } else if (strcmp(e->text, "size") == 0) {
    /* The sizes go in as 100 x 50 and are read back after the call, so the answer shows whether
       they were replaced. */
    int32_t w = 100, h = 50;
    korvex_guest_render_size(guest, &w, &h);
    snprintf(text, sizeof text, "%d %d", w, h);
  } else {
    /* The result is cut to fit: after "echo:" and the terminator, 250 characters of the query
       remain. */
    snprintf(text, sizeof text, "echo:%s", e->text);
  }
  korvex_guest_answer(guest, e->request_id, 1, text);
}

/* `index` is the event's position in the current batch; collision data is fetched by it, so it
   must be passed along with the event and used before the next update. */
static void handle_event(KorvexGuestHandle* guest, uint32_t index, const KorvexGuestEvent* e) {
  char text[256];
  switch (e->kind) {
    case KORVEX_GUEST_EVENT_ACTION:
      snprintf(text, sizeof text, "%s %llu %u", e->text, (unsigned long long)e->entity, e->args[0]);
      korvex_guest_custom(guest, "action", text);
      korvex_guest_reply(guest, e->request_id, 1);
      break;
    case KORVEX_GUEST_EVENT_SPAWN:
      korvex_guest_spawned(guest, 77, e->text, e->position, e->yaw);
      korvex_guest_reply(guest, e->request_id, 1);
      break;
    case KORVEX_GUEST_EVENT_TELEPORT:
      snprintf(text, sizeof text, "%g %g %g %.3f", e->position[0], e->position[1], e->position[2], e->yaw);
      korvex_guest_custom(guest, "teleport", text);
      /* Replies 0 where action and spawn reply 1, so both result values are sent. */
      korvex_guest_reply(guest, e->request_id, 0);
      break;
    case KORVEX_GUEST_EVENT_QUERY: answer_query(guest, e); break;
    case KORVEX_GUEST_EVENT_SLEEP:
      check(korvex_guest_sleeping(guest), "asleep after Sleep");
      korvex_guest_custom(guest, "sleep", "");
      break;
    case KORVEX_GUEST_EVENT_WAKE: korvex_guest_custom(guest, "wake", ""); break;
    case KORVEX_GUEST_EVENT_OTHER: korvex_guest_custom(guest, "other", ""); break;
    case KORVEX_GUEST_EVENT_COLLISION: {
      int32_t chunk[3] = {0, 0, 0};
      const float* values = NULL;
      size_t count = 0;
      check(korvex_guest_collision(guest, index, chunk, &values, &count), "collision entry of the event");
      /* Sends the last coordinate of the last triangle as a sample: with 2 triangles that is
         values[17]. The count test keeps an empty chunk from indexing before the start, since 9 *
         0 - 1 wraps around in size_t. */
      snprintf(text, sizeof text, "%d %d %d %u %g", chunk[0], chunk[1], chunk[2], (unsigned)count,
               count ? values[9 * count - 1] : 0.0f);
      korvex_guest_custom(guest, "collision", text);
      break;
    }
    default: check(0, "an event of a known kind");
  }
}

static int run(const char* game) {
  KorvexGuestHandle* guest = korvex_guest_connect(game);
  uint32_t frame = 0;
  if (guest == NULL) {
    fprintf(stderr, "guest_program: connect gave null\n");
    return 1;
  }
  report_world(guest);
  /* The refused size is tried before the real one, so the definition that follows also shows that
     a refusal doesn't block a later valid call. */
  check(korvex_guest_picture(guest, 0, 10, 0) == -1, "a 0-wide picture is refused");
  check(korvex_guest_picture(guest, PICTURE_W, PICTURE_H, 1) == 0, "the picture is defined");
  while (!korvex_guest_ended(guest)) {
    uint32_t n = korvex_guest_update(guest);
    uint32_t i;
    KorvexGuestEvent e;
    uint8_t* colour = NULL;
    uint8_t* depth = NULL;
    for (i = 0; i < n; ++i) {
      if (korvex_guest_event(guest, i, &e)) handle_event(guest, i, &e);
    }
    /* Valid indices run from 0 to n - 1, so asking for n must give nothing, even when the batch is
       empty. */
    check(!korvex_guest_event(guest, n, &e), "no event at the count");
    /* The counter moves only when a buffer was handed out, so a turn without one is retried on the
       next pass. Frames are numbered from 1 and published with 1001, 1002 and 1003; after that the
       loop only serves events. */
    if (frame < 3 && korvex_guest_frame(guest, &colour, &depth)) {
      uint8_t* again = NULL;
      check(korvex_guest_frame(guest, &again, NULL) && again == colour, "frame twice hands out the same buffer");
      check(depth != NULL, "a picture with depth has a depth part");
      ++frame;
      draw(colour, depth, frame);
      korvex_guest_publish(guest, 1000 + frame);
    }
    korvex_guest_pace(guest, 0.0f, 200.0f);
  }
  korvex_guest_close(guest);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  /* The argument count is tested first, so argv is never read past its end. Bad usage returns 2,
     distinct from the 1 of a failed test. */
  if (argc >= 2 && strcmp(argv[1], "nulls") == 0) return run_nulls();
  if (argc >= 3 && strcmp(argv[1], "absent") == 0) return run_absent(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "run") == 0) return run(argv[2]);
  fprintf(stderr, "usage: guest_program nulls | absent <game> | run <game>\n");
  return 2;
}
