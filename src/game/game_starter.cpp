#include "game/game_starter.h"
