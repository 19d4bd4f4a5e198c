// State of the optional effect passes: echo history, pre pass and state pass
// (passes in effect_passes.cpp). An effect turns each on with EnableHistory,
// EnablePre or EnableState; the (config) members are set there.
#pragma once
#include <string>

#include "host/program.h"
#include "pipeline/render_target.h"

namespace qel {

struct EchoState {
  int echoFrames = 0;         // (config) past frames kept, 0..4
  float echoScale = 0.5f;     // (config) size relative to the host viewport
  float echoInterval = 0.1f;  // (config) seconds between captures
  RenderTarget echoTargets[4];
  Program echoCaptureProgram;
  int echoWriteIndex = 0, echoW = 0, echoH = 0;
  double lastEchoPush = -1.0;
  double echoPushTime[4] = {0.0, 0.0, 0.0, 0.0};

  void Release();
};

struct PrePassState {
  bool prePassEnabled = false;       // (config)
  float preScale = 0.5f;             // (config) relative to the render size
  double preMaxPixels = 1036800.0;   // (config) pixel budget
  int preFixedW = 0, preFixedH = 0;  // (config) fixed size, 0 = none
  std::string preSource;             // composed pre fragment text
  Program preProgram;
  RenderTarget preTarget;
  int preW = 0, preH = 0;

  void Release();
};

struct StatePassState {
  bool statePassEnabled = false;  // (config)
  float stateScale = 1.0f;        // (config) relative to the host viewport
  int stateIterations = 1;        // (config)
  std::string stateSource;        // composed state fragment text
  Program stateProgram;
  TargetPair stateTargets;
  int stateW = 0, stateH = 0;
  double lastStateTime = -1.0;
  float stateDt = 1.0f / 60.0f;

  void Release();
};

}  // namespace qel
