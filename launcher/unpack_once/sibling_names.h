#pragma once
// Suffixes of the siblings a run makes beside the cache folder, followed by
// its process id as "%lu" writes it: its private folder, a damaged or old
// folder moved aside for removal, and a repaired folder that still holds
// files of the application's that could not be carried over (never removed).
inline constexpr wchar_t privateFolderSuffix[] = L".partial-";
inline constexpr wchar_t asideFolderSuffix[] = L".old-";
inline constexpr wchar_t keptFolderSuffix[] = L".kept-";
