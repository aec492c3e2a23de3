// Names the benchmarks register under, which the summary of bench_main.cpp looks up.
#pragma once

namespace bench {

inline constexpr const char* kPrintDriver = "print/drvIO";
inline constexpr const char* kPrintFloor = "print/floor_copy";
inline constexpr const char* kPrintReference = "print/reference_ostringstream";
inline constexpr const char* kPrintTemplateK = "growth/print_template_k";
inline constexpr const char* kStripComments = "growth/StripComments";
inline constexpr const char* kSubstConfString = "growth/SubstConfStringInto";
inline constexpr const char* kVariableWrite = "driver/variable_write";
inline constexpr const char* kPrintFileDevNull = "driver/print_file_dev_null";
inline constexpr const char* kPrintLargeLabel = "driver/print_128KiB_label";
inline constexpr const char* kLintTemplates = "growth/LintTemplates";
inline constexpr const char* kLintTemplatesNested = "growth/LintTemplatesNested";

// Bytes of the label that print/drvIO sends.
inline constexpr const char* kLabelBytesCounter = "label_bytes";

} // namespace bench
