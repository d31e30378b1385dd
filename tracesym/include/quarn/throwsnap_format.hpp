// The dump formatters, format_frame and format_frame_dump, are declared with the resolver's.
#include <quarn/tracesym.hpp>
