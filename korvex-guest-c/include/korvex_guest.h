/* korvex_guest: the C guest SDK.
 *
 * A game, a game plug-in or an engine joins Korvex through this library:
 *
 *   KorvexGuestHandle* guest = korvex_guest_connect("my-game");   // waits for the host
 *   korvex_guest_picture(guest, 1280, 720, 1);
 *   for (;;) {
 *     uint32_t n = korvex_guest_update(guest);
 *     for (uint32_t i = 0; i < n; ++i) { KorvexGuestEvent e; korvex_guest_event(guest, i, &e); ... }
 *     korvex_guest_set_pose(guest, id, position, yaw);
 *     KorvexGuestCamera camera;
 *     bool from_host = korvex_guest_camera(guest, &camera);     // false until the host sent one
 *     uint8_t* colour; uint8_t* depth;
 *     if (korvex_guest_frame(guest, &colour, &depth)) {
 *       draw(from_host ? &camera : NULL, colour, depth);         // NULL: a view of the game's own
 *       korvex_guest_publish(guest, from_host ? camera.camera_id : 0);
 *     }
 *     korvex_guest_pace(guest, seconds_this_frame_took, 60.0f);
 *     if (korvex_guest_ended(guest)) break;
 *   }
 *   korvex_guest_close(guest);
 *
 * Every function accepts a null handle and then does nothing and gives a
 * fixed result. Any thread may call any function; calls on one handle are
 * serialised. Texts handed out stay valid until the next korvex_guest_update
 * (events, collision) or as described at the function.
 */
#ifndef KORVEX_GUEST_H
#define KORVEX_GUEST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KORVEX_GUEST_BUILD)
#define KORVEX_GUEST_API __declspec(dllexport)
#else
#define KORVEX_GUEST_API __declspec(dllimport)
#endif
#define KORVEX_GUEST_CALL __cdecl
#else
#define KORVEX_GUEST_API __attribute__((visibility("default")))
#define KORVEX_GUEST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvexGuestHandle KorvexGuestHandle;

/* Event kinds of KorvexGuestEvent.kind. */
enum {
  KORVEX_GUEST_EVENT_ACTION = 1,
  KORVEX_GUEST_EVENT_SPAWN = 2,
  KORVEX_GUEST_EVENT_TELEPORT = 3,
  KORVEX_GUEST_EVENT_QUERY = 4,
  KORVEX_GUEST_EVENT_SLEEP = 5,
  KORVEX_GUEST_EVENT_WAKE = 6,
  KORVEX_GUEST_EVENT_OTHER = 7,
  KORVEX_GUEST_EVENT_COLLISION = 8
};

/* One host command (80 bytes). Fields a kind does not use are 0 (text null). */
typedef struct KorvexGuestEvent {
  uint32_t kind;
  uint32_t reserved;
  uint64_t request_id; /* Action, Spawn, Teleport, Query */
  uint64_t entity;     /* Action */
  uint8_t args[32];    /* Action: the host's argument bytes */
  float position[3];   /* Spawn, Teleport */
  float yaw;           /* Spawn, Teleport: radians about the up axis */
  const char* text;    /* Action: name; Spawn: kind; Query: query text */
} KorvexGuestEvent;

/* The host's camera (160 bytes). */
typedef struct KorvexGuestCamera {
  uint64_t camera_id;
  float view[16]; /* four columns of four */
  float camera[16];
  float fov;
  float aspect; /* width / height */
  float near_plane;
  float far_plane;
  uint32_t width; /* the picture size the host wants */
  uint32_t height;
} KorvexGuestCamera;

/* The player's input while the host steers the game (40 bytes). */
typedef struct KorvexGuestInput {
  uint64_t buttons;
  float move_x;
  float move_y;
  uint8_t reserved[8];
  float look_yaw;
  float look_pitch;
  uint32_t possessed; /* flags bit 0 */
  uint32_t flag1;     /* flags bit 1 */
} KorvexGuestInput;

/* One entity for korvex_guest_send_entities (64 bytes). */
typedef struct KorvexGuestEntity {
  uint64_t id;
  const char* kind; /* may be null */
  const char* name; /* may be null */
  float position[3];
  float yaw;
  float width;  /* along x */
  float height; /* along y, up from the position */
  float depth;  /* along z */
  float health;
  float max_health;
  uint32_t team;
} KorvexGuestEntity;

/* How a Direct3D 11 picture's depth reads (20 bytes); a null pointer is all zero. */
typedef struct KorvexGuestD3D11Options {
  uint32_t depth_kind;     /* 1: depth already holds distances (times linear_scale) */
  uint32_t reversed_depth; /* not 0: 1 at the near plane, 0 at the far plane */
  float near_plane;
  float far_plane;
  float linear_scale; /* not above 0 counts as 1 */
} KorvexGuestD3D11Options;

/* Flags of the Direct3D 11 calls. */
enum { KORVEX_GUEST_D3D11_FLIP_ROWS = 1, KORVEX_GUEST_D3D11_OPAQUE = 2 };

typedef void(KORVEX_GUEST_CALL* KorvexGuestRenderEvent)(int event_id);

/* Connection. connect waits (retrying every 250 ms) until the host offers the
 * game; try_connect makes one attempt and gives null when it fails. */
KORVEX_GUEST_API KorvexGuestHandle* KORVEX_GUEST_CALL korvex_guest_connect(const char* game_id);
KORVEX_GUEST_API KorvexGuestHandle* KORVEX_GUEST_CALL korvex_guest_try_connect(const char* game_id);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_close(KorvexGuestHandle* guest);
/* The last Direct3D 11 failure, or null. The text is this thread's own copy:
 * valid until this thread calls korvex_guest_error again. */
KORVEX_GUEST_API const char* KORVEX_GUEST_CALL korvex_guest_error(KorvexGuestHandle* guest);

/* Host commands. */
KORVEX_GUEST_API uint32_t KORVEX_GUEST_CALL korvex_guest_update(KorvexGuestHandle* guest);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_event(KorvexGuestHandle* guest, uint32_t index,
                                                           KorvexGuestEvent* out);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_ended(KorvexGuestHandle* guest);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_sleeping(KorvexGuestHandle* guest);
/* The host's camera to draw from; its camera_id is the stamp of a picture drawn
 * from it. False, with out left as it was, until the host has sent one: draw a
 * view of the game's own then and publish it with stamp 0. */
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_camera(KorvexGuestHandle* guest, KorvexGuestCamera* out);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_input(KorvexGuestHandle* guest, KorvexGuestInput* out);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_collision(KorvexGuestHandle* guest, uint32_t id, int32_t chunk[3],
                                                               const float** triangles, size_t* count);

/* CPU pictures and pacing. */
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_render_size(KorvexGuestHandle* guest, int32_t* width,
                                                                 int32_t* height);
KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_picture(KorvexGuestHandle* guest, uint32_t width,
                                                                uint32_t height, int depth);
KORVEX_GUEST_API bool KORVEX_GUEST_CALL korvex_guest_frame(KorvexGuestHandle* guest, uint8_t** colour, uint8_t** depth);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_publish(KorvexGuestHandle* guest, uint64_t stamp);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_pace(KorvexGuestHandle* guest, float seconds, float fps);

/* Reports. */
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_set_pose(KorvexGuestHandle* guest, uint64_t id,
                                                              const float position[3], float yaw);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_set_view(KorvexGuestHandle* guest, const float eye[3], float fov,
                                                              float distance, int flags);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_spawned(KorvexGuestHandle* guest, uint64_t entity,
                                                             const char* kind, const float position[3], float yaw);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_died(KorvexGuestHandle* guest, uint64_t entity, uint64_t killer);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_damage(KorvexGuestHandle* guest, uint64_t target, uint64_t source,
                                                            float amount);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_reply(KorvexGuestHandle* guest, uint64_t request_id, int ok);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_answer(KorvexGuestHandle* guest, uint64_t request_id, int ok,
                                                            const char* text);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_custom(KorvexGuestHandle* guest, const char* name,
                                                            const char* data);
KORVEX_GUEST_API void KORVEX_GUEST_CALL korvex_guest_send_entities(KorvexGuestHandle* guest,
                                                                   const KorvexGuestEntity* list, size_t count);
/* Collision near the player, replacing the last report: boxes as six floats
 * each (the centre x, y, z, then the half sizes x, y, z), triangles as nine
 * (three corners x, y, z). Each gives the number of chunk messages sent. */
KORVEX_GUEST_API size_t KORVEX_GUEST_CALL korvex_guest_send_boxes(KorvexGuestHandle* guest, const float* boxes,
                                                                  size_t count);
KORVEX_GUEST_API size_t KORVEX_GUEST_CALL korvex_guest_send_triangles(KorvexGuestHandle* guest, const float* triangles,
                                                                      size_t count);

/* Direct3D 11 pictures: colour and depth are ID3D11Texture2D (any interface of
 * them); context may be null (the device's immediate context). */
KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_d3d11_publish(KorvexGuestHandle* guest, void* context,
                                                                      void* colour, void* depth,
                                                                      const KorvexGuestD3D11Options* options, int flags,
                                                                      uint64_t stamp);
KORVEX_GUEST_API int32_t KORVEX_GUEST_CALL korvex_guest_d3d11_queue(KorvexGuestHandle* guest, void* colour, void* depth,
                                                                    const KorvexGuestD3D11Options* options, int flags,
                                                                    uint64_t stamp);
KORVEX_GUEST_API KorvexGuestRenderEvent KORVEX_GUEST_CALL korvex_guest_d3d11_render_event(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVEX_GUEST_H */
