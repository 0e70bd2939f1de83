#pragma once
// The texts an executable is built with, the defaults filled in from its
// main module and output names.
#include "cli/command_line.h"
#include "image/resources.h"
#include "image/settings_assembly.h"

// The version resource's and the manifest's inputs.
ImageIdentity imageIdentity(const PackRequest& request);

// The build settings' texts: {COMPANY} and the three version keywords take
// the same texts as the version resource, so the two never disagree.
BuildSettingsText buildSettingsText(const PackRequest& request, const ImageIdentity& identity);
