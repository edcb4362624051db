/*
 * Fills in the stock font request; unset fields keep their defaults.
 */
#include "platform/wl/font.h"

namespace tess::wl {

FontSpec SystemFontSpec() {
  FontSpec s;
  s.face = "Liberation Sans";
  s.height = 16;
  s.weight = 700;
  return s;
}

}  // namespace tess::wl
