// The module's seven exported functions by name, in the order the exec step
// binds them, with the traceback entry an error leaving each one gains.
#pragma once

#include <cstddef>

namespace gp {

enum class Exported {
    ReadDataFromFile,
    ProcessGradedProgression,
    RoundNumber,
    Strategy,
    Simulator,
    Percentage,
    OptimalBaseUnit,
};

inline constexpr std::size_t kExportedCount = 7;

struct ExportedName {
    const char* name;   // the module global
    const char* entry;  // the traceback entry: the module's name, a dot, the function's
};

inline constexpr ExportedName kExportedNames[kExportedCount] = {
    {"read_data_from_file", "Graded_Progression.read_data_from_file"},
    {"process_graded_progression", "Graded_Progression.process_graded_progression"},
    {"round_number", "Graded_Progression.round_number"},
    {"Graded_Progression_Strategy", "Graded_Progression.Graded_Progression_Strategy"},
    {"Graded_Progression_Simulator", "Graded_Progression.Graded_Progression_Simulator"},
    {"Graded_Progression_Percentage", "Graded_Progression.Graded_Progression_Percentage"},
    {"Graded_Progression_Optimal_Base_Unit",
     "Graded_Progression.Graded_Progression_Optimal_Base_Unit"},
};

constexpr const ExportedName& exported_name(Exported which) noexcept {
    return kExportedNames[static_cast<std::size_t>(which)];
}

}  // namespace gp
