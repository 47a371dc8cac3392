// How a long sort, fit or merge asks its caller whether to go on, so that
// a call stays stoppable whatever the window: now and then, with the work
// done since it last asked (values visited). A computation told to stop
// returns soon after with results that are not to be used (but it never
// reads or writes beyond its arrays). Without one (a null pointer) nothing
// is asked.
#ifndef ZAVOK_ROBUST_GOING_H
#define ZAVOK_ROBUST_GOING_H

namespace zavok {

struct Going {
  // false: stop.
  bool (*ask)(void* context, double work) = nullptr;
  void* context = nullptr;
};

// Adds up the work and asks only once enough of it is done that asking
// costs nothing beside it; once told to stop, it says stop from then on.
class Asking {
 public:
  explicit Asking(const Going* going) : going_(going) {}

  // After work more; false: stop.
  bool on(double work) {
    if (!going_) return true;
    pending_ += work;
    if (pending_ < every) return !stopped_;
    return ask();
  }

  // Asks now, whatever the work since the last time.
  bool ask() {
    if (!going_ || stopped_) return !stopped_;
    const double work = pending_;
    pending_ = 0;
    stopped_ = !going_->ask(going_->context, work);
    return !stopped_;
  }

 private:
  static constexpr double every = 1 << 16;

  const Going* going_;
  double pending_ = 0;
  bool stopped_ = false;
};

}  // namespace zavok

#endif
