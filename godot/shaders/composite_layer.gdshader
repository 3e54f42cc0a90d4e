// A guest's picture composed into the host's 3D scene. The guest draws from
// the host's own camera, so its picture covers the screen: the view's 2 x 2
// quad (or plane) is stretched over the whole screen, each pixel takes the
// guest's colour there, and its depth is the guest's distance along the view
// (in guest units, times depth_scale for metres) projected with the host's
// own projection. The engine's depth test then keeps whichever of the guest
// and the host's objects is nearer. Where the guest drew nothing (no alpha,
// or no distance) the host's scene shows through; a picture without depth
// stands behind everything the host draws.
shader_type spatial;
render_mode unshaded, cull_disabled, shadows_disabled, depth_draw_always, depth_test_default;

uniform sampler2D color_tex : filter_nearest, repeat_disable;
uniform sampler2D depth_tex : filter_nearest, repeat_disable;
uniform float depth_scale = 1.0;

// Distances at or beyond this mean "no depth here" (a layer without depth
// reads 1.0e9 everywhere); such a pixel lies just in front of the far plane.
const float NO_DEPTH = 1.0e8;
const float FARTHEST = 1.0e-6;

void vertex() {
	// The mesh's corners, whichever plane it lies in, become the screen's.
	vec2 corner = UV * 2.0 - 1.0;
	POSITION = vec4(corner.x, -corner.y, 0.5, 1.0);
}

vec3 linear_of(vec3 srgb) {
	vec3 low = srgb / 12.92;
	vec3 high = pow((srgb + 0.055) / 1.055, vec3(2.4));
	return mix(high, low, lessThanEqual(srgb, vec3(0.04045)));
}

void fragment() {
	vec4 colour = texture(color_tex, SCREEN_UV);
	float distance = texture(depth_tex, SCREEN_UV).r * depth_scale;
	if (colour.a <= 0.0 || !(distance > 0.0)) {
		discard;
	}
	if (distance >= NO_DEPTH) {
		DEPTH = FARTHEST;
	} else {
		vec4 clip = PROJECTION_MATRIX * vec4(0.0, 0.0, -distance, 1.0);
		DEPTH = clip.z / clip.w;
	}
	ALBEDO = linear_of(colour.rgb);
}
