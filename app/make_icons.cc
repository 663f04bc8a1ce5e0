// Draws the program's icon, MAINICON: a blue speech bubble holding the
// character 解 ("solve"), as PNG files of the given sizes and as SVG.
//   make_icons OUTPUT_DIR SIZE...   writes OUTPUT_DIR/kaidoku-SIZE.png, or
//                                   OUTPUT_DIR/kaidoku.svg for "scalable"
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Traces the outline clockwise from the top-left corner: a rounded box from 6% to 94% across and
// 6% to 76% down, with corners of radius 16%. At size 64 that is 3.84 to 60.16 across, down to
// 48.64, with radius 10.24. Only the path is built; Draw fills and strokes it.
void BubblePath(cairo_t* cr, double size) {
  const double left = size * 0.06, top = size * 0.06;
  const double right = size * 0.94, bottom = size * 0.76;
  const double radius = size * 0.16;
  cairo_new_path(cr);
  cairo_arc(cr, left + radius, top + radius, radius, M_PI, 1.5 * M_PI);
  cairo_arc(cr, right - radius, top + radius, radius, 1.5 * M_PI, 2 * M_PI);
  cairo_arc(cr, right - radius, bottom - radius, radius, 0, 0.5 * M_PI);
  // The tail, pointing down and to the left.
  cairo_line_to(cr, size * 0.46, bottom);
  cairo_line_to(cr, size * 0.20, size * 0.96);
  cairo_line_to(cr, size * 0.28, bottom);
  cairo_arc(cr, left + radius, bottom - radius, radius, 0.5 * M_PI, M_PI);
  cairo_close_path(cr);
}

// The glyph is half the icon tall. It is centred at (0.5, 0.41), and 0.41 is the middle of the
// box's height: (0.06 + 0.76) / 2.
void DrawGlyph(cairo_t* cr, double size) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font =
      pango_font_description_from_string("Noto Sans CJK JP Bold");
  pango_font_description_set_absolute_size(font, size * 0.50 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "解", -1);
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  const double centre_x = size * 0.5, centre_y = size * 0.41;
  // The ink extents are offsets from the layout's origin, so subtracting ink.x and ink.y centres
  // the visible strokes rather than the glyph's logical box.
  cairo_move_to(cr, centre_x - ink.x - ink.width / 2.0,
                centre_y - ink.y - ink.height / 2.0);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

// The fill runs top to bottom across the whole size, from light to dark blue. Using fill_preserve
// keeps the path, so the stroke outlines the same bubble.
void Draw(cairo_surface_t* surface, int size) {
  cairo_t* cr = cairo_create(surface);
  BubblePath(cr, size);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, size);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.25, 0.55, 0.95);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.08, 0.33, 0.75);
  cairo_set_source(cr, fill);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  // The edge is 1/32 of the size, for example 2.0 at 64, and never thinner than 1 px below 32.
  cairo_set_line_width(cr, size >= 32 ? size / 32.0 : 1.0);
  cairo_set_source_rgb(cr, 0.05, 0.22, 0.55);
  cairo_stroke(cr);
  DrawGlyph(cr, size);
  cairo_destroy(cr);
}

bool DrawIcon(const std::string& path, int size) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  Draw(surface, size);
  // Only the PNG write's status decides the result.
  bool ok =
      cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// The glyph goes into the file as an outline, so the SVG needs no font.
bool DrawScalableIcon(const std::string& path) {
  constexpr int kSize = 256;
  cairo_surface_t* surface =
      cairo_svg_surface_create(path.c_str(), kSize, kSize);
  Draw(surface, kSize);
  // Finishing writes the SVG out, so the status checked next includes any write error.
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
    return 2;
  }
  // Sizes are drawn in order. The first failure returns 1, and files already written stay.
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "scalable") {
      const std::string path = std::string(argv[1]) + "/kaidoku.svg";
      if (!DrawScalableIcon(path)) {
        std::fprintf(stderr, "make_icons: can't write %s\n", path.c_str());
        return 1;
      }
      continue;
    }
    // atoi gives 0 for text that is not a number, so the size <= 0 check reports it without
    // drawing.
    int size = std::atoi(argv[i]);
    std::string path =
        std::string(argv[1]) + "/kaidoku-" + std::to_string(size) + ".png";
    if (size <= 0 || !DrawIcon(path, size)) {
      std::fprintf(stderr, "make_icons: can't write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
