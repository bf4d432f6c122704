// The HTML pages written beside a converted file, showing how to embed it. Each writer fills
// a template from the data folder (AppFolder() + "Data/Tamsvale/") and copies the support
// files the page needs; missing templates and failed copies are skipped.
#pragma once

#include <string>

namespace quorlane::core {

// Writes folder + "HowToUseFlashSWF_" + name.htm from "swf.htm" ({SwfFileName},
// {SwfFilePath}, {SwfWidth}, {SwfHeight}) and copies "style.css". Returns the page's path
// whether or not it was written.
std::wstring WriteSwfPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height);

// Writes folder + "HowToUseFlashFLV_" + name.htm from "flv.htm" ({FlvFileName},
// {FlvFilePath}, {XmlFileName}, {FlvWidth}, {FlvHeight}) and name.xml from "flv.xml";
// copies "style.css", "player_flv_maxi.swf", "start_frame.jpg". Returns the page's path.
std::wstring WriteFlvPage(const std::wstring& templateFolder, const std::wstring& outputPath,
                          const std::string& width, const std::string& height);

}  // namespace quorlane::core
