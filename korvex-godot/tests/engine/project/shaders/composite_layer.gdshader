// The composite shader a project gives its guest views, as small as the
// engine tests need: the guest's colour on the view's quad or plane, with the
// parameters every view sets.
shader_type spatial;
render_mode unshaded, cull_disabled;

uniform sampler2D color_tex : source_color, filter_nearest;
uniform sampler2D depth_tex : filter_nearest;
uniform float depth_scale = 1.0;

void fragment() {
	ALBEDO = texture(color_tex, UV).rgb;
}
