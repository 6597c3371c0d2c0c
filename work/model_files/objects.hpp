#pragma once
// The model-file layer in one include: parts, packages, the build walk, slicer settings,
// colours, reading and writing.
#include "work/model_files/build.hpp"
#include "work/model_files/colors.hpp"
#include "work/model_files/contacts.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/package.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/physical.hpp"
#include "work/model_files/pressing.hpp"
#include "work/model_files/read.hpp"
#include "work/model_files/slicer_settings.hpp"
#include "work/model_files/solids.hpp"
#include "work/model_files/split.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/model_files/write_3mf.hpp"
