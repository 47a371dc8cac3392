// The watch of a call as the sorts and trimmed fits of src/robust/ ask
// whether to go on (robust/going.h), so that huge windows stay stoppable.
#ifndef ZAVOK_SMOOTHING_WATCH_GOING_H
#define ZAVOK_SMOOTHING_WATCH_GOING_H

#include "robust/going.h"
#include "smoothing/scheduler.h"

namespace zavok {

inline bool watch_going(void* watch, double work) {
  return static_cast<Watch*>(watch)->going(work);
}

inline Going going_of(Watch* watch) { return Going{watch_going, watch}; }

}  // namespace zavok

#endif
