/*
 * Holds the single process-wide CAppState, which is created on first use.
 */
#include "Morvel/Engine/AppState.h"

CAppState& AppState() {
    static CAppState state;
    return state;
}
