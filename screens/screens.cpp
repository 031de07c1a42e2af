/*
 * Fills the toolkit's four page sections with lambdas that keep the toolkit by pointer and forward
 * each section's position and width to its drawer.
 */
#include "screens/screens.h"

namespace veltrania {

void installScreens(ui& u) {
  ui* p = &u;
  u.sections.header = [p](float x, float y, float w) { return header(*p, x, y, w); };
  u.sections.steps = [p](float x, float y, float w) { return steps(*p, x, y, w); };
  u.sections.actionPanel = [p](float x, float y, float w) { return actionPanel(*p, x, y, w); };
  u.sections.accountRow = [p](float x, float y, float w) { return accountRow(*p, x, y, w); };
}

}  // namespace veltrania
