#include "hexagon/shard_stream_v2/frame_source.hpp"
