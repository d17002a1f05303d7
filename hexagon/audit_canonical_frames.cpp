#include "hexagon/audit_canonical_frames.hpp"
