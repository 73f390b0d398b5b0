// quorvel_validate_dir: what a build folder holds and whether it may be
// packaged.

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/validation.hpp"
#include "quorvel/compiler/values.hpp"
#include "quorvel/launcher/arguments.hpp"

namespace quorvel::launcher::commands {

// Inspects a build folder in two stages, detection and then validation of what was detected, and
// answers with both reports in one object. It needs no launcher state and takes no lock.
IpcResponse validate_dir(LauncherState&, const IpcRequest& request) {
    auto input_dir = CommandArguments(request).text("inputDir");
    if (!input_dir) return failure_answer(std::move(input_dir.error()));

    auto detected = compiler::detect_build_dir(std::filesystem::path(*input_dir));
    if (!detected) return failure_answer(compiler::format_compiler_error(detected.error()));
    // Validation is given the detection report, not the folder, so detection has to succeed first.
    auto validation = compiler::validate_distribution(*detected);
    if (!validation) return failure_answer(compiler::format_compiler_error(validation.error()));

    auto detected_value = compiler::detection_report_to_value(*detected);
    // Turning the detection report into JSON can fail, so it is tested before the value is moved
    // into the answer.
    if (!detected_value) return failure_answer(detected_value.error().message());
    nlohmann::json result = nlohmann::json::object();
    result["detected"] = std::move(*detected_value);
    result["validation"] = compiler::validation_report_to_value(*validation);
    return value_answer(result);
}

}  // namespace quorvel::launcher::commands
