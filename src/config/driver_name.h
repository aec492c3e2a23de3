// The driver's name as hosts list it; the settings title and the caption of the template
// editor's messages are made from it.
#pragma once

#define PRANDLE_DRIVER_NAME "Corvane Driver ZEBRA Prandle v2.0.0 Build 1"
