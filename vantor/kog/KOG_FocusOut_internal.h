// The focus-out of the field widgets: one leave gives one notice. A slot that
// checks a field may open a modal box, which takes the focus from the next
// field (or gives it back to this one) while the notice is still running;
// those focus changes are not leaves of their own.
#ifndef KOG_FOCUSOUT_INTERNAL_H
#define KOG_FOCUSOUT_INTERNAL_H

#include <functional>

namespace KOG_FocusOut {

// Runs `notify` unless a notice of any field runs already on this thread.
void Notify(const std::function<void()>& notify);

} // namespace KOG_FocusOut

#endif
