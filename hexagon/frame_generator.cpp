#include "hexagon/frame_generator.hpp"
