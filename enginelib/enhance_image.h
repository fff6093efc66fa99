#pragma once
// The road of one image through the engine: into the working space, analysis, noise reduction,
// resampling, tone and colour, sharpening, and out through the output profile.

#include <string>

#include "enginelib/engine_internal.h"

namespace quilmo_engine {

// Enhances `input` into `output`; both are the same record on the in-place path, where `processing`
// is null. Returns 0, or a negative code with a text in `error`.
int32_t EnhanceRecord(KOEngine& engine, KoImage* input, KoImage* output, const ProcessingParams* processing,
                      std::string* error);

struct ImageAnalysis;
struct EnhancementPlan;
// analysis_record.cpp: the engine's analysis record from the analysis and the plan.
void FillAnalysisRecord(const ImageAnalysis& analysis, const EnhancementPlan& plan, AnalysisRecord* record,
                        AnalysisClassRecord* classRecord);

}  // namespace quilmo_engine
