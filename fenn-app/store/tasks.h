// The project tasks the product part runs on the pool for blocking work: list, new, open,
// save, rename, duplicate, remove and cover. Each takes ProjectStore::lock around its store
// work and answers a value or a sentence for the person.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fenn-app/store/store.h"

namespace fenn {

// Moves a path (a folder with everything in it) to the trash; nothing on success, else a
// finished sentence such as "{} isn't there any more.".
using TrashFn = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Newest "edited" first (byte order of the texts; non-texts count as ""), stable.
void sort_projects_by_edited(std::vector<std::pair<std::filesystem::path, Json>>& pairs);

// [rows] for "fenn:projects".
Json list_projects_task(ProjectStore& store);
// The new document for "fenn:new" (arg: {"name", "format"} or anything); fails with
// "That shape is too big or too small." or "The project couldn't be made. ...".
wd::Result<Json> new_project_task(ProjectStore& store, const Json& arg);
// The document with "missing": true on the media whose file is gone.
wd::Result<Json> open_project_task(ProjectStore& store, std::string_view id);
// The new "edited" text.
wd::Result<std::string> save_project_task(ProjectStore& store, Json doc);

wd::Result<std::string> rename_project_task(ProjectStore& store, std::string_view id, std::string_view name);
// Media records an import just made, added to the project's file at once (those whose path the
// project holds already are left out), so they are kept even when the page never saves again.
// Gives the "edited" text (nothing written when nothing is new).
wd::Result<std::string> add_media_task(ProjectStore& store, std::string_view id, const Json& media);
// A relinked media record in place of the project's record with the same "id", written at once
// for the same reason. Gives the "edited" text (nothing written when no record has that id).
wd::Result<std::string> replace_media_task(ProjectStore& store, std::string_view id, const Json& record);
// The copy's list row.
wd::Result<Json> duplicate_project_task(ProjectStore& store, std::string_view id);
wd::Result<void> remove_project_task(ProjectStore& store, const TrashFn& trash, std::string_view id);

inline constexpr size_t kCoverMostBytes = 8388608;  // 8 MiB
wd::Result<void> save_cover_task(ProjectStore& store, std::string_view id, std::string_view jpeg);

// Nothing when the folder was made or was there, else "That folder couldn't be made. {}".
std::optional<std::string> folder_not_made_error(std::error_code made);

}  // namespace fenn
