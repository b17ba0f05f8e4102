// Which region a settings file goes to when it is not offered to one in particular: a file given
// on the window's command line or handed over by a later start, and q5cli's update or verify
// without --region. A file whose type some region has belongs to the regions of that type only;
// only a file of a type no region has may go to a region that takes any type. A region that can
// be neither updated nor restored takes no file at all.
#pragma once

#include <string>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"

class CNVMemMap;

// Whether the region offers update or restore: only then may a file be written into it.
bool RegionTakesFiles(const CNVMemMap& map);

// The regions of `maps` (in their order) that may take the file: those of its type that take
// files and have room for its data, or, when no region of `maps` has its type, those that take
// any type, take files and have room. Empty when none may.
std::vector<const CNVMemMap*> RegionsForFile(const SettingsFileHeader& header,
                                             const std::vector<const CNVMemMap*>& maps);

// Why `map`, one of `maps`, does not take the file, in a few words for a listing ("backup only",
// "takes file type 0x0101, the file is 0x0102", "2048 bytes, the file has 4096"); empty when it
// does.
std::string WhyNotForFile(const SettingsFileHeader& header, const CNVMemMap& map,
                          const std::vector<const CNVMemMap*>& maps);

// The region's actions as the strip offers them: "update, backup", "restore", "backup", "none".
std::string DescribeActions(const CNVMemMap& map);
