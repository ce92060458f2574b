#pragma once

// The audio playlist entry lives with the audio list answer's records.
#include "vorna_video_paly/model/audio_list_data.h"
