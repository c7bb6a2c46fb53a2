// The chunk codec in one include: byte sources, the reading primitives, UTF-16 text,
// big-endian numbers and Hydrate with member tables.
#pragma once

#include "chunkreader/byte_source.hpp"
#include "chunkreader/errors.hpp"
#include "chunkreader/hydrate.hpp"
#include "chunkreader/members.hpp"
#include "chunkreader/numbers.hpp"
#include "chunkreader/primitives.hpp"
#include "chunkreader/utf16.hpp"
