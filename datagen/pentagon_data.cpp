#include <stdexcept>

#include "datagen/data_sets.hpp"

namespace datagen {

SearchPlan pentagon_type_plan() {
  SearchPlan plan;
  plan.n = 7;
  plan.expected = 135;
  plan.seed = 0x5eed0007;
  plan.iterations = 3000000;
  plan.bound = 1000;
  plan.smallest_box = 4;
  return plan;
}

std::vector<DataFile> pentagon_data(const PentagonOptions&, PentagonSummary&) {
  throw std::runtime_error("pentagon data not made yet");
}

}  // namespace datagen
