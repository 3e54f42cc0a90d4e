/* The kit library's flat interface: the 26 korvex_kit_ functions that the
 * kit's own Lua functions call (texts in as pointer and byte length, out
 * through a caller's buffer and capacity; numbers as 64-bit floats unless
 * said otherwise), beside the loader's two entries start_mod and uninstall_mod
 * (ue4ss/cpp_user_mod_base.hpp). No export lets an exception reach its caller. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void korvex_kit_start(void);
void korvex_kit_stop(void);
void korvex_kit_connect(const uint8_t* id, uint64_t length);
uint64_t korvex_kit_status(uint8_t* buffer, uint64_t capacity);
void korvex_kit_set_anchor(double x, double y, double z, double yaw);
bool korvex_kit_camera(double* out10);
bool korvex_kit_input(double* out5);
void korvex_kit_set_view(double eye_x, double eye_y, double eye_z, double body_x, double body_y, double body_z,
                         double body_yaw);
bool korvex_kit_to_unreal(double x, double y, double z, double* out3);
int64_t korvex_kit_next_spawn(double* out5, uint8_t* buffer, uint64_t capacity);
int64_t korvex_kit_next_action(double* out10, uint8_t* buffer, uint64_t capacity);
bool korvex_kit_next_teleport(double* out5);
int64_t korvex_kit_next_query(double* out1, uint8_t* buffer, uint64_t capacity);
void korvex_kit_reply(double request_id, bool ok);
void korvex_kit_query_reply(double request_id, bool ok, const uint8_t* text, uint64_t length);
void korvex_kit_log(const uint8_t* text, uint64_t length);
uint64_t korvex_kit_router(uint8_t* buffer, uint64_t capacity);
uint64_t korvex_kit_toml_to_lua(const uint8_t* text, uint64_t length, uint8_t* buffer, uint64_t capacity);
void korvex_kit_expect_targets(uint32_t width, uint32_t height, uint32_t depth);
uint32_t korvex_kit_targets_state(void);
void korvex_kit_frame_captured(uint64_t frame);
uint64_t korvex_kit_stats(uint8_t* buffer, uint64_t capacity);
void korvex_kit_entity(const double* values16, const uint8_t* kind, uint64_t kind_length, const uint8_t* name,
                       uint64_t name_length);
void korvex_kit_entities_done(void);
bool korvex_kit_next_trace(double* out4);
void korvex_kit_trace_hit(double height);

#ifdef __cplusplus
}
#endif
