// The stop-event holder of this build; the program is the same in both.
#include "../stop_events_holder.inc"
