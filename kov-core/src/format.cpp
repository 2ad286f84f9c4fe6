#include "kov/core/format.hpp"
