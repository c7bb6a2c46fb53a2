// The library writer in one include: entry trees and their encoding, the path
// forms stored in library files, the crate writer and the database appender.
#pragma once

#include "seratowriter/crate_writer.hpp"
#include "seratowriter/database_appender.hpp"
#include "seratowriter/entry.hpp"
#include "seratowriter/format_number.hpp"
#include "seratowriter/path_rules.hpp"
#include "seratowriter/track_payload.hpp"
