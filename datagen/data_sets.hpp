// The data sets the programs read, each as a list of files (path relative to
// the repository root, and content), made from first principles.
#pragma once

#include <string>
#include <vector>

#include "datagen/order_types.hpp"
#include "datagen/type_records.hpp"

namespace datagen {

struct DataFile {
  std::string path;
  std::string text;
};

// The searches behind the data, fixed so that every run writes the same bytes.
SearchPlan hexagon_type_plan();
SearchPlan hexagon_coordinate_plan();
SearchPlan pentagon_type_plan();

// hexagon/metadata.txt, hexagon/face_guard_data.txt, hexagon/coordinates.txt.
std::vector<DataFile> hexagon_data();

struct PentagonOptions {
  int rows_per_family = 6;
};

struct PentagonSummary {
  long long degenerate = 0;      // candidates not in general position or not nested
  long long configurations = 0;  // valid twelve-point configurations
  long long coloured = 0;        // of those, with a proper 3-colouring
  long long rows = 0;
};

// pentagon/types.txt, pentagon/radials.txt, pentagon/samples.txt,
// pentagon/sample_points.txt.
std::vector<DataFile> pentagon_data(const PentagonOptions& options, PentagonSummary& summary);

}  // namespace datagen
