<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>quorvane::TConverterHooks</name>
    <message>
        <source>音频钩子不处理单声道的声音。</source>
        <translation>Ignore mono for current audio hooking.</translation>
    </message>
    <message>
        <source>音频钩子不支持这种采样格式。</source>
        <translation>Unsupported sample format for current audio hooking.</translation>
    </message>
</context>
<context>
    <name>quorvane::TFitChoice</name>
    <message>
        <source>输出大小和画质</source>
        <translation>Size and quality</translation>
    </message>
    <message>
        <source>按码率或 CRF</source>
        <translation>Bit rate or CRF</translation>
    </message>
    <message>
        <source>限制大小</source>
        <translation>Fit in</translation>
    </message>
    <message>
        <source>目标画质</source>
        <translation>Target quality</translation>
    </message>
    <message>
        <source>限制大小: 输出文件不会超过这个大小 (先测量声音, 再两遍编码视频, 完成后检查)。
目标画质: 在文件各处取样, 找出达到这个画质 (SSIM) 的最小文件。</source>
        <translation>Fit in: the output never takes more than this size (the sound is measured first, the video encoded in two passes, the output checked when done).
Target quality: samples taken across the file find the smallest output that reaches this quality (SSIM).</translation>
    </message>
    <message>
        <source>1 MB = 1024 × 1024 字节</source>
        <translation>1 MB = 1024 × 1024 bytes</translation>
    </message>
    <message>
        <source>完成后测量画质</source>
        <translation>Measure the quality when done</translation>
    </message>
    <message>
        <source>把输出的每一帧与源文件比较 (SSIM), 在日志中写出结果</source>
        <translation>Compares every picture of the output with the source (SSIM) and writes the score in the log</translation>
    </message>
    <message>
        <source>良好</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>视觉无损</source>
        <translation>Visually lossless</translation>
    </message>
    <message>
        <source>输出与源文件的相似度 (SSIM): 良好 0.96, 高 0.98, 视觉无损 0.99</source>
        <translation>How alike the output is to the source (SSIM): good 0.96, high 0.98, visually lossless 0.99</translation>
    </message>
</context>
<context>
    <name>quorvane::TLogView</name>
    <message>
        <source>输出日志:</source>
        <translation>Log:</translation>
    </message>
    <message>
        <source>详细信息</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>显示转换引擎和解码库的全部消息</source>
        <translation>Show every message of the conversion engine and the codec libraries</translation>
    </message>
</context>
<context>
    <name>quorvane::TPresetBar</name>
    <message>
        <source>新加入的文件按这个预设转换; 选项对话框从它开始</source>
        <translation>Files added from now on are converted with this preset; the option dialog starts from it</translation>
    </message>
    <message>
        <source>预设:</source>
        <translation>Preset:</translation>
    </message>
</context>
<context>
    <name>quorvane::TPresetLibrary</name>
    <message>
        <source>%1 没有声音: 预设“%2”只保存声音, 请选择视频预设。</source>
        <translation>%1 has no sound: the preset &quot;%2&quot; keeps only the sound; choose a video preset.</translation>
    </message>
    <message>
        <source>%1: 不是预设文件 (JSON 内容在第 %2 行第 %3 列损坏)</source>
        <translation>%1: not a preset file (its JSON is damaged at line %2, column %3)</translation>
    </message>
    <message>
        <source>%1: 不是预设文件 (JSON 内容损坏)</source>
        <translation>%1: not a preset file (its JSON is damaged)</translation>
    </message>
    <message>
        <source>%1: 不是预设文件 (预设文件应含一个 { ... } 对象)</source>
        <translation>%1: not a preset file (a preset file holds one object { ... })</translation>
    </message>
    <message>
        <source>%1: 这个预设文件由较新版本的 Quorvane 写成 (格式版本 %2), 这个版本无法读取, 整个文件没有读入</source>
        <translation>%1: this preset file was written by a newer version of Quorvane (format version %2), which this version cannot read; the whole file was left out</translation>
    </message>
    <message>
        <source>%1: 字段“%2”不是这个版本认识的字段, 整个文件没有读入</source>
        <translation>%1: the field &quot;%2&quot; is not one this version knows; the whole file was left out</translation>
    </message>
    <message>
        <source>%1: 缺少字段“%2”, 整个文件没有读入</source>
        <translation>%1: the field &quot;%2&quot; is missing; the whole file was left out</translation>
    </message>
    <message>
        <source>%1: 字段“%2”的值不符合要求, 整个文件没有读入</source>
        <translation>%1: the field &quot;%2&quot; has a value it may not have; the whole file was left out</translation>
    </message>
    <message>
        <source>%1: 文件不存在</source>
        <translation>%1: there is no such file</translation>
    </message>
    <message>
        <source>%1: 文件无法读取</source>
        <translation>%1: the file cannot be read</translation>
    </message>
    <message>
        <source>%1: 预设无法保存: %2</source>
        <translation>%1: the preset cannot be saved: %2</translation>
    </message>
    <message>
        <source>%1: 预设无法导出: %2</source>
        <translation>%1: the preset cannot be exported: %2</translation>
    </message>
    <message>
        <source>%1: 预设无法删除: %2</source>
        <translation>%1: the preset cannot be deleted: %2</translation>
    </message>
    <message>
        <source>%1: “%2”是内置预设的名称, 请另选一个名称</source>
        <translation>%1: &quot;%2&quot; is the name of a built-in preset: choose another name</translation>
    </message>
    <message>
        <source>“%1”是内置预设的名称, 请另选一个名称</source>
        <translation>&quot;%1&quot; is the name of a built-in preset: choose another name</translation>
    </message>
    <message>
        <source>%1: “%2”已是预设文件 %3 的名称, 请另选一个名称</source>
        <translation>%1: &quot;%2&quot; is the name of the preset of %3: choose another name</translation>
    </message>
    <message>
        <source>“%1”已是预设文件 %2 的名称, 请另选一个名称</source>
        <translation>&quot;%1&quot; is the name of the preset of %2: choose another name</translation>
    </message>
    <message>
        <source>预设需要一个名称。</source>
        <translation>A preset needs a name.</translation>
    </message>
    <message>
        <source>没有名为“%1”的用户预设。</source>
        <translation>There is no preset of yours called &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>没有名为“%1”的预设。</source>
        <translation>There is no preset called &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>quorvane::TPresetPanel</name>
    <message>
        <source>画质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>视频码率</source>
        <translation>Video rate</translation>
    </message>
    <message>
        <source>最大尺寸</source>
        <translation>Max size</translation>
    </message>
    <message>
        <source>最高帧率</source>
        <translation>Max fps</translation>
    </message>
    <message>
        <source>音频码率</source>
        <translation>Audio rate</translation>
    </message>
    <message>
        <source>声道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>原始尺寸</source>
        <translation>Source size</translation>
    </message>
    <message>
        <source>与源相同</source>
        <translation>As source</translation>
    </message>
    <message>
        <source>预设</source>
        <translation>Preset</translation>
    </message>
    <message>
        <source>管理...</source>
        <translation>Manage...</translation>
    </message>
    <message>
        <source>数值越小画质越好，文件也越大</source>
        <translation>A smaller number gives a better picture and a bigger file</translation>
    </message>
    <message>
        <source>画面按原有比例缩小到不超过这个尺寸，从不放大</source>
        <translation>The picture keeps its proportions and is made smaller to fit this size, never larger</translation>
    </message>
    <message>
        <source>单声道</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>立体声</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>还原</source>
        <translation>Revert</translation>
    </message>
    <message>
        <source>回到预设的数值</source>
        <translation>Back to the preset&apos;s values</translation>
    </message>
    <message>
        <source>另存为预设...</source>
        <translation>Save as Preset...</translation>
    </message>
    <message>
        <source>把现在的设置存为自己的预设</source>
        <translation>Keep the present settings as a preset of your own</translation>
    </message>
    <message>
        <source>先选择一个预设</source>
        <translation>Choose a preset first</translation>
    </message>
    <message>
        <source>使用“高级选项”中的输出格式列表和编码器设置。</source>
        <translation>Uses the output format list and the codec settings under &quot;Advanced&quot;.</translation>
    </message>
    <message>
        <source>不适用</source>
        <translation>Not used</translation>
    </message>
    <message>
        <source>与预设不同</source>
        <translation>Differs from the preset</translation>
    </message>
    <message>
        <source>与预设“%1”相同</source>
        <translation>Same as the preset &quot;%1&quot;</translation>
    </message>
    <message>
        <source>已从预设“%1”更改: %2</source>
        <translation>Changed from the preset &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>另存为预设</source>
        <translation>Save as Preset</translation>
    </message>
    <message>
        <source>新预设的名称:</source>
        <translation>Name of the new preset:</translation>
    </message>
    <message>
        <source> (我的)</source>
        <translation> (mine)</translation>
    </message>
    <message>
        <source>已经有名为“%1”的预设。要替换它吗?</source>
        <translation>There is already a preset named &quot;%1&quot;. Replace it?</translation>
    </message>
</context>
<context>
    <name>quorvane::TPresetPicker</name>
    <message>
        <source>通用</source>
        <translation>General</translation>
    </message>
    <message>
        <source>设备与网络</source>
        <translation>Devices and web</translation>
    </message>
    <message>
        <source>只要声音</source>
        <translation>Sound only</translation>
    </message>
    <message>
        <source>光盘</source>
        <translation>Discs</translation>
    </message>
    <message>
        <source>保留原有流，只换容器</source>
        <translation>Keep the streams, change the container</translation>
    </message>
    <message>
        <source>我的预设</source>
        <translation>My presets</translation>
    </message>
    <message>
        <source>所有格式 (不用预设)</source>
        <translation>All formats (no preset)</translation>
    </message>
    <message>
        <source>在“高级选项”的输出格式列表中选择格式</source>
        <translation>Choose the format in the output format list under &quot;Advanced&quot;</translation>
    </message>
</context>
<context>
    <name>quorvane::TSingleInstance</name>
    <message>
        <source>没有用户自己的文件夹可以放窗口的套接字</source>
        <translation>No folder of the user&apos;s own for the window&apos;s socket</translation>
    </message>
    <message>
        <source>已有另一个窗口在 %1 上监听</source>
        <translation>Another window already listens on %1</translation>
    </message>
</context>
<context>
    <name>quorvane::TfrmAbout</name>
    <message>
        <source>GNU 通用公共许可证 第 2 版或更新版本</source>
        <translation>GNU General Public License, version 2 or later</translation>
    </message>
    <message>
        <source>GNU 通用公共许可证 第 3 版或更新版本</source>
        <translation>GNU General Public License, version 3 or later</translation>
    </message>
    <message>
        <source>GNU 宽通用公共许可证 第 2.1 版或更新版本</source>
        <translation>GNU Lesser General Public License, version 2.1 or later</translation>
    </message>
    <message>
        <source>GNU 宽通用公共许可证 第 3 版或更新版本</source>
        <translation>GNU Lesser General Public License, version 3 or later</translation>
    </message>
    <message>
        <source>非自由软件, 不可再分发</source>
        <translation>not free, and not to be redistributed</translation>
    </message>
    <message>
        <source>关于 Quorvane</source>
        <translation>About Quorvane</translation>
    </message>
    <message>
        <source>批量转换视频、音频和图片文件。</source>
        <translation>Converts video, audio and picture files in batches.</translation>
    </message>
    <message>
        <source>编解码库 (FFmpeg %1):</source>
        <translation>Codec libraries (FFmpeg %1):</translation>
    </message>
    <message>
        <source>编解码库:</source>
        <translation>Codec libraries:</translation>
    </message>
    <message>
        <source>未加载</source>
        <translation>not loaded</translation>
    </message>
    <message>
        <source>编解码库的许可: %1</source>
        <translation>Licence of the codec libraries: %1</translation>
    </message>
    <message>
        <source>许可: %1</source>
        <translation>Licence: %1</translation>
    </message>
    <message>
        <source>主页: %1</source>
        <translation>Home page: %1</translation>
    </message>
</context>
<context>
    <name>quorvane::TfrmConverter</name>
    <message>
        <source>视频文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>文件大小</source>
        <comment>source</comment>
        <translation>File Size</translation>
    </message>
    <message>
        <source>输出文件名</source>
        <translation>Output File</translation>
    </message>
    <message>
        <source>转换进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>帧率</source>
        <translation>FPS</translation>
    </message>
    <message>
        <source>所用时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>完成(有错)</source>
        <translation>Done with errors</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>未开始</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>可以拖放视频文件到本窗口</source>
        <translation>Drop video files on this window</translation>
    </message>
    <message>
        <source>选择视频文件(支持多选)</source>
        <translation>Choose Video Files (several at once if you like)</translation>
    </message>
    <message>
        <source>批处理文件 (*.txt);;所有文件 (*)</source>
        <translation>Batch files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>正在转换文件。停止转换并退出吗?
已开始的文件保留已转换的部分。</source>
        <translation>Files are being converted. Stop converting and quit?
Files already started keep the part converted so far.</translation>
    </message>
    <message>
        <source>Quorvane 把视频、音频和图片文件批量转换为常用格式：一次设置，整批转换，每个文件的进度一目了然。
更多信息和新版本请访问 %1</source>
        <translation>Quorvane converts video, audio and picture files to common formats in batches: set up once, convert the whole list, and follow every file&apos;s progress.
More information and new versions: %1</translation>
    </message>
    <message>
        <source>添加视频文件</source>
        <translation>Add Video Files</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>官方网站</source>
        <translation>Home Page</translation>
    </message>
    <message>
        <source>访问官网</source>
        <translation>Visit Website</translation>
    </message>
    <message>
        <source>多线程模式</source>
        <translation>Parallel Tasks</translation>
    </message>
    <message>
        <source>线程数:</source>
        <translation>Tasks:</translation>
    </message>
    <message>
        <source>无法加载解码库!</source>
        <translation>Cannot load the codec libraries!</translation>
    </message>
    <message>
        <source>正在停止转换, 请稍候...</source>
        <translation>Stopping the conversions, please wait...</translation>
    </message>
    <message>
        <source>***批处理文件保存失败: </source>
        <translation>***Could not save the batch file: </translation>
    </message>
    <message>
        <source>***批处理文件已保存: </source>
        <translation>***Batch file saved: </translation>
    </message>
    <message>
        <source>已转换 %1%, 预计还需 %2</source>
        <translation>%1% converted, about %2 left</translation>
    </message>
    <message>
        <source>Quorvane: 转换结束</source>
        <translation>Quorvane: conversions ended</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Choose a folder</translation>
    </message>
    <message>
        <source>添加文件夹…</source>
        <translation>Add Folder…</translation>
    </message>
    <message>
        <source>监视文件夹…</source>
        <translation>Watch Folder…</translation>
    </message>
    <message>
        <source>正在监视文件夹: %1</source>
        <translation>Watching folder: %1</translation>
    </message>
    <message>
        <source>***开始监视文件夹: %1</source>
        <translation>***Watching folder: %1</translation>
    </message>
    <message>
        <source>***停止监视文件夹。</source>
        <translation>***Stopped watching the folder.</translation>
    </message>
    <message>
        <source>停止监视文件夹</source>
        <translation>Stop Watching the Folder</translation>
    </message>
    <message>
        <source>***跳过解码库无法读取的文件: %1</source>
        <translation>***Skipped a file the libraries cannot read: %1</translation>
    </message>
    <message>
        <source>***%1: 跳过了 %2 个解码库无法读取的文件:</source>
        <translation>***%1: skipped %2 files the libraries cannot read:</translation>
    </message>
    <message>
        <source>***%1: 文件夹中没有可以转换的文件。</source>
        <translation>***%1: the folder holds no file to convert.</translation>
    </message>
    <message>
        <source>***正在测量响度: %1</source>
        <translation>***Measuring loudness: %1</translation>
    </message>
    <message>
        <source>***响度标准化失败: %1  %2</source>
        <translation>***Loudness normalisation failed: %1  %2</translation>
    </message>
    <message>
        <source>重新转换</source>
        <translation>Convert Again</translation>
    </message>
    <message>
        <source>***已取消: 没有添加文件。</source>
        <translation>***Cancelled: no file was added.</translation>
    </message>
    <message>
        <source>%1: 无法测量响度, 请关闭&quot;响度标准化&quot;后再转换。</source>
        <translation>%1: its loudness cannot be measured; turn off &quot;Loudness normalisation&quot; and convert it again.</translation>
    </message>
    <message>
        <source>%1 没有声音: %2 只保存声音, 请选择视频格式。</source>
        <translation>%1 has no sound: %2 keeps only the sound; choose a video format.</translation>
    </message>
    <message>
        <source>%1: %2 需要每秒 25 或 29.97 帧, 请选择 PAL 或 NTSC。</source>
        <translation>%1: %2 needs 25 or 29.97 frames per second: choose PAL or NTSC.</translation>
    </message>
    <message>
        <source>%1: 无法写入输出目录 %2 (%3), 请选择另一个输出目录。</source>
        <translation>%1: the output folder %2 cannot be written to (%3); choose another output folder.</translation>
    </message>
    <message>
        <source>整批结束: 100%, %1 个完成, %2 个有错, %3 个失败, 用时 %4</source>
        <translation>Batch ended: 100%, %1 done, %2 with errors, %3 failed, took %4</translation>
    </message>
    <message>
        <source>整批已停止: %1%, %2 个完成, %3 个有错, %4 个失败, %5 个未完成</source>
        <translation>Batch stopped: %1%, %2 done, %3 with errors, %4 failed, %5 not converted</translation>
    </message>
    <message>
        <source>已转换的部分保存为 %1</source>
        <translation>The part converted so far is kept as %1</translation>
    </message>
    <message>
        <source>***%1 已停止: 已转换的部分保存为 %2</source>
        <translation>***%1 stopped: the part converted so far is kept as %2</translation>
    </message>
    <message>
        <source>停止转换吗?
已开始的文件保留已转换的部分。</source>
        <translation>Stop converting?
Files already started keep the part converted so far.</translation>
    </message>
    <message>
        <source>上次的文件列表没有转换完 (%1 个文件)。要恢复这个列表吗?</source>
        <translation>The last list of files was not finished (%1 files). Bring that list back?</translation>
    </message>
    <message>
        <source>打开输出文件夹</source>
        <translation>Open output folder</translation>
    </message>
    <message>
        <source>重试失败的文件</source>
        <translation>Retry failed</translation>
    </message>
    <message>
        <source>这些文件的设置…</source>
        <translation>Settings for These Files…</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move Down</translation>
    </message>
    <message>
        <source>移到顶部</source>
        <translation>Move to Top</translation>
    </message>
    <message>
        <source>***无法保存文件列表: %1  %2</source>
        <translation>***Could not save the list of files: %1  %2</translation>
    </message>
    <message>
        <source>***无法恢复文件列表: %1  %2</source>
        <translation>***Could not bring the list of files back: %1  %2</translation>
    </message>
    <message>
        <source>***已恢复上次未完成的文件列表: %1 个文件</source>
        <translation>***The last unfinished list of files is back: %1 files</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>输出格式</source>
        <translation>Output Format</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>单独设置</source>
        <translation>Own settings</translation>
    </message>
    <message>
        <source>视频/音频/图片文件</source>
        <translation>Video/Audio/Picture Files</translation>
    </message>
    <message>
        <source>视频类文件</source>
        <translation>Video Files</translation>
    </message>
    <message>
        <source>音频类文件</source>
        <translation>Audio Files</translation>
    </message>
    <message>
        <source>图片类文件</source>
        <translation>Picture Files</translation>
    </message>
    <message>
        <source>线程模式</source>
        <translation>Thread Mode</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>日志级别</source>
        <translation>Log Level</translation>
    </message>
    <message>
        <source>安静</source>
        <translation>Quiet</translation>
    </message>
    <message>
        <source>紧急</source>
        <translation>Panic</translation>
    </message>
    <message>
        <source>致命</source>
        <translation>Fatal</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>详细</source>
        <translation>Verbose</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>跟踪</source>
        <translation>Trace</translation>
    </message>
    <message>
        <source>线程优先级</source>
        <translation>Thread Priority</translation>
    </message>
    <message>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>最低</source>
        <translation>Lowest</translation>
    </message>
    <message>
        <source>较低</source>
        <translation>Lower</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>播放输出文件</source>
        <translation>Play Output</translation>
    </message>
    <message>
        <source>打开所在文件夹</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All Files (*)</translation>
    </message>
    <message>
        <source>***转换已停止: 正在转换的文件保留已转换的部分, 尚未开始的文件不再转换。</source>
        <translation>***Conversion stopped: running files keep what was converted so far, files not started yet are left out.</translation>
    </message>
    <message>
        <source>***关闭前正在停止转换...</source>
        <translation>***Stopping the conversions before closing...</translation>
    </message>
    <message>
        <source>***文件加载错误: </source>
        <translation>***Cannot load file: </translation>
    </message>
    <message>
        <source>***%1: 已添加到转换列表。</source>
        <translation>***%1: File has been added to convert list.</translation>
    </message>
    <message>
        <source>***%1: 画面大小 %2, 视频编码器需要偶数的宽和高。</source>
        <translation>***%1: picture size %2, as the video encoder needs even sizes.</translation>
    </message>
    <message>
        <source>***没有可以转换的文件。</source>
        <translation>***There is no file left to convert.</translation>
    </message>
    <message>
        <source>***%1 失败: %2</source>
        <translation>***%1 failed: %2</translation>
    </message>
    <message>
        <source>***%1 完成但有错: %2 个数据包或画面无法解码 (文件损坏或不完整), 输出中缺少这些部分。</source>
        <translation>***%1 finished with errors: %2 packets or pictures of it could not be decoded (the file is damaged or cut off); the output lacks them.</translation>
    </message>
    <message>
        <source>***%1 完成: %2</source>
        <translation>***%1 done: %2</translation>
    </message>
    <message>
        <source>%1 无法分块转换: %2</source>
        <translation>%1 cannot be converted in pieces: %2</translation>
    </message>
    <message>
        <source>***本批转换结束后添加这些文件: %1</source>
        <translation>***These files are added once this batch has ended: %1</translation>
    </message>
    <message>
        <source>换用预设</source>
        <translation>Use Another Preset</translation>
    </message>
    <message>
        <source>***预设文件没有读入: </source>
        <translation>***Preset file not read: </translation>
    </message>
    <message>
        <source>保存列表</source>
        <translation>Save List</translation>
    </message>
    <message>
        <source>仍然开始转换吗?</source>
        <translation>Start converting all the same?</translation>
    </message>
    <message>
        <source>***没有开始转换: %1</source>
        <translation>***Not started: %1</translation>
    </message>
    <message>
        <source>预计大小</source>
        <translation>Estimated size</translation>
    </message>
    <message>
        <source>由样本编码估计的输出大小</source>
        <translation>The output&apos;s size as estimated from sample encodes</translation>
    </message>
    <message>
        <source>无法估计: %1</source>
        <translation>No estimate: %1</translation>
    </message>
    <message>
        <source>预计输出约 %1 (已估计 %2/%3 个文件)</source>
        <translation>Outputs about %1 (%2 of %3 files estimated)</translation>
    </message>
    <message>
        <source>, %1 可用 %2</source>
        <translation>, %1 has %2 free</translation>
    </message>
    <message>
        <source> (不够!)</source>
        <translation> (not enough!)</translation>
    </message>
    <message>
        <source>预计输出约 %1, 但 %2 只有 %3 可用空间。</source>
        <translation>The outputs will take about %1, but %2 has only %3 free.</translation>
    </message>
    <message>
        <source>打开列表</source>
        <translation>Open List</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>添加文件…</source>
        <translation>Add Files…</translation>
    </message>
    <message>
        <source>打开列表…</source>
        <translation>Open List…</translation>
    </message>
    <message>
        <source>保存列表…</source>
        <translation>Save List…</translation>
    </message>
    <message>
        <source>%1 无法读取。</source>
        <translation>%1 cannot be read.</translation>
    </message>
    <message>
        <source>***%1: 跳过了 %2 个本程序转换出的文件:</source>
        <translation>***%1: skipped %2 files this program converted:</translation>
    </message>
    <message>
        <source>%1 没有视频: 整个文件一次转换 (分块转换只用于视频)。</source>
        <translation>%1 has no video: it is converted whole (pieces are for video only).</translation>
    </message>
    <message>
        <source>%1 无法打开。</source>
        <translation>%1 cannot be opened.</translation>
    </message>
    <message>
        <source>%1 无法按所选设置转换, 请更改输出选项。</source>
        <translation>%1 cannot be converted with the chosen settings; please change the output options.</translation>
    </message>
    <message>
        <source>***%1: 新的输出完整后替换之前的输出 %2。</source>
        <translation>***%1: its earlier output %2 is replaced once the new one is whole.</translation>
    </message>
    <message>
        <source>***%1: 新的输出完整后覆盖已有的文件 %2 (已选择覆盖已有文件)。</source>
        <translation>***%1: the existing file %2 is replaced once the new output is whole (overwriting is on).</translation>
    </message>
    <message>
        <source>***%1: %2 已存在, 这次写入新文件 %3。</source>
        <translation>***%1: %2 exists; this time the output goes to the new file %3.</translation>
    </message>
    <message>
        <source>%1 转换失败, 原因见详细信息。</source>
        <translation>%1 could not be converted; the details say why.</translation>
    </message>
    <message>
        <source>***%1 完成但有错: 输出只有 %2 秒, 文件声明的长度为 %3 秒 (文件损坏或不完整), 输出包含能读取的部分。</source>
        <translation>***%1 finished with errors: the output lasts only %2 s of the %3 s the file declares (the file is damaged or cut off); the output holds what could be read.</translation>
    </message>
    <message>
        <source>整批: %1 个完成, %2 个有错, %3 个失败, 共 %4 个文件, %5%</source>
        <translation>Batch: %1 done, %2 with errors, %3 failed of %4 files, %5%</translation>
    </message>
    <message>
        <source>, 预计还需 %1</source>
        <translation>, about %1 left</translation>
    </message>
    <message>
        <source>%1 等 %2 个</source>
        <translation>%1 (%2 in all)</translation>
    </message>
    <message>
        <source>; 失败: %1</source>
        <translation>; failed: %1</translation>
    </message>
    <message>
        <source>***无法打开文件列表: %1  %2</source>
        <translation>***Cannot open the file list: %1  %2</translation>
    </message>
    <message>
        <source>***%1: 第 %2 行不是 Quorvane 保存的, 没有添加 (可以用 mevolt-convert --batch 运行)。</source>
        <translation>***%1: line %2 was not saved by Quorvane and is not added (mevolt-convert --batch runs it).</translation>
    </message>
    <message>
        <source>***%1: 第 %2 行在保存后被修改过, 这些文件按保存时的设置添加。</source>
        <translation>***%1: line %2 was changed after it was saved; those files are added with the settings they were saved with.</translation>
    </message>
    <message>
        <source>***已打开文件列表 %1: %2 个文件</source>
        <translation>***Opened the file list %1: %2 files</translation>
    </message>
    <message>
        <source>整体转换</source>
        <translation>Whole file</translation>
    </message>
    <message>
        <source>%1 已损坏或不完整 (文件被截断), 无法读取。</source>
        <translation>%1 is damaged or incomplete (cut off) and cannot be read.</translation>
    </message>
    <message>
        <source>%1 不是解码库能读取的视频、音频或图片文件。</source>
        <translation>%1 is not a video, audio or picture file the libraries can read.</translation>
    </message>
    <message>
        <source>%1: 缺少转换所需的编解码器。</source>
        <translation>%1: a codec the conversion needs is missing.</translation>
    </message>
    <message>
        <source>%1: 磁盘空间不足, 输出没有写完。</source>
        <translation>%1: there is no space left on the disk; the output was not written whole.</translation>
    </message>
    <message>
        <source>%1: 没有权限读取源文件或写入输出目录。</source>
        <translation>%1: no permission to read the source or to write to the output folder.</translation>
    </message>
    <message>
        <source>%1: 输出文件 %2 已存在, 没有覆盖它。</source>
        <translation>%1: the output %2 already exists and was not replaced.</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>编辑(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select All</translation>
    </message>
    <message>
        <source>转换(&amp;C)</source>
        <translation>&amp;Convert</translation>
    </message>
    <message>
        <source>预设(&amp;P)</source>
        <translation>&amp;Presets</translation>
    </message>
    <message>
        <source>管理预设…</source>
        <translation>Manage Presets…</translation>
    </message>
    <message>
        <source>查看(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>详细信息</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>缩略图</source>
        <translation>Thumbnails</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于 Quorvane</source>
        <translation>About Quorvane</translation>
    </message>
    <message>
        <source>***列表中有 %1 行合并多个输入文件: 只加入了每行的第一个文件。</source>
        <translation>***%1 lines of the list join several input files: only the first file of each was added.</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>Quorvane 的文件列表; 用 mevolt-convert [-j N] --batch 文件名 运行这个列表</source>
        <translation>Quorvane&apos;s file list; run it with: mevolt-convert [-j N] --batch FILE</translation>
    </message>
    <message>
        <source>***列表中其他的行无法读入: %1</source>
        <translation>***The list&apos;s other lines cannot be read: %1</translation>
    </message>
    <message>
        <source>***%1: 第 %2 行不是 Quorvane 保存的: %3 个文件按现在的转换设置加入; 这些行自己的选项没有读入。</source>
        <translation>***%1: line %2 was not saved by Quorvane: %3 files were added with the present settings; those lines&apos; own options were not read.</translation>
    </message>
    <message>
        <source>%1 已不存在 (被移动或删除)。</source>
        <translation>%1 is no longer there (moved or deleted).</translation>
    </message>
    <message>
        <source>文件大小</source>
        <comment>output</comment>
        <translation>Output Size</translation>
    </message>
</context>
<context>
    <name>quorvane::TfrmHelp</name>
    <message>
        <source>Quorvane 帮助</source>
        <translation>Quorvane Help</translation>
    </message>
    <message>
        <source>没有找到说明文档: 它应安装在 %1。</source>
        <translation>The documentation was not found: it should be installed in %1.</translation>
    </message>
</context>
<context>
    <name>quorvane::TfrmOption</name>
    <message>
        <source>&lt;输出在源视频目录下&gt;</source>
        <translation>&lt;next to each source file&gt;</translation>
    </message>
    <message>
        <source>视频输出选项</source>
        <translation>Output Options</translation>
    </message>
    <message>
        <source>源视频文件信息</source>
        <translation>Source File</translation>
    </message>
    <message>
        <source>音频音量</source>
        <translation>Audio Volume</translation>
    </message>
    <message>
        <source>调整音频音量</source>
        <translation>Change volume</translation>
    </message>
    <message>
        <source>视频每帧大小</source>
        <translation>Frame Size</translation>
    </message>
    <message>
        <source>视频帧率 (FPS)</source>
        <translation>Frame Rate (FPS)</translation>
    </message>
    <message>
        <source>视频长宽比例</source>
        <translation>Aspect Ratio</translation>
    </message>
    <message>
        <source>码率 (Kbps)</source>
        <translation>Bit Rate (kbit/s)</translation>
    </message>
    <message>
        <source>视频比特率</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>音频比特率</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>输出目录:</source>
        <translation>Output folder:</translation>
    </message>
    <message>
        <source>选择...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>高级选项</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>视频过滤器</source>
        <translation>Video Filters</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>饱和度</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>色调</source>
        <translation>Hue</translation>
    </message>
    <message>
        <source>设置水印:</source>
        <translation>Watermark:</translation>
    </message>
    <message>
        <source>输出格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>画面处理</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>剪辑片段</source>
        <translation>Clip</translation>
    </message>
    <message>
        <source>音频编码器</source>
        <translation>Audio Codec</translation>
    </message>
    <message>
        <source>视频编码器</source>
        <translation>Video Codec</translation>
    </message>
    <message>
        <source>输入文件夹位于光盘, 请选择选择一个输出目录.</source>
        <translation>The source folder is on a CD or DVD; please choose an output folder.</translation>
    </message>
    <message>
        <source>视频编码:</source>
        <translation>Video codec:</translation>
    </message>
    <message>
        <source>分辨率:</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>码率:</source>
        <translation>Bit rate:</translation>
    </message>
    <message>
        <source>帧数:</source>
        <translation>Frames:</translation>
    </message>
    <message>
        <source>时长:</source>
        <translation>Duration:</translation>
    </message>
    <message>
        <source>PNG图片(*.PNG)</source>
        <translation>PNG pictures (*.PNG)</translation>
    </message>
    <message>
        <source>响度标准化 (EBU R128)</source>
        <translation>Loudness normalisation (EBU R128)</translation>
    </message>
    <message>
        <source>无 (只有声音)</source>
        <translation>none (sound only)</translation>
    </message>
    <message>
        <source>(声音)</source>
        <translation>(sound)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>没有可用的 QSV 设备 (%1): 请选择其他视频编码器。</source>
        <translation>No QSV device could be opened on this machine (%1): choose another video codec.</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>单声道</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>立体声</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>自动 - 原始大小</source>
        <translation>Auto - Original</translation>
    </message>
    <message>
        <source>256=正常音量</source>
        <translation>256=normal</translation>
    </message>
    <message>
        <source>钩子</source>
        <translation>Hook</translation>
    </message>
    <message>
        <source>视频输入钩子</source>
        <translation>Video Input Hook</translation>
    </message>
    <message>
        <source>视频输出钩子</source>
        <translation>Video Output Hook</translation>
    </message>
    <message>
        <source>音频钩子</source>
        <translation>Audio Hook</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>输出文件格式</source>
        <translation>Output Formats</translation>
    </message>
    <message>
        <source>制式 (VCD/SVCD/DVD)</source>
        <translation>Norm(VCD/SVCD/DVD)</translation>
    </message>
    <message>
        <source>声道</source>
        <translation>Audio Channel</translation>
    </message>
    <message>
        <source>音频采样率 (Hz)</source>
        <translation>Audio Sample Rate (Hz)</translation>
    </message>
    <message>
        <source>裁剪和填充</source>
        <translation>Crop and Pad</translation>
    </message>
    <message>
        <source>上</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>下</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>裁剪</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>填充</source>
        <translation>Pad</translation>
    </message>
    <message>
        <source>垂直翻转</source>
        <translation>Vertical Flip</translation>
    </message>
    <message>
        <source>水平翻转</source>
        <translation>Horizontal Flip</translation>
    </message>
    <message>
        <source>反色</source>
        <translation>Negate</translation>
    </message>
    <message>
        <source>去隔行</source>
        <translation>Deinterlace</translation>
    </message>
    <message>
        <source>旋转</source>
        <translation>Rotate</translation>
    </message>
    <message>
        <source>覆盖已有文件</source>
        <translation>Overwrite Existing File</translation>
    </message>
    <message>
        <source>剪辑片段 (秒)</source>
        <translation>Cut a piece clip (seconds)</translation>
    </message>
    <message>
        <source>点击查看当前画面的实际大小</source>
        <translation>Click to view current picture in actual size</translation>
    </message>
    <message>
        <source>设为开始</source>
        <translation>Set Start</translation>
    </message>
    <message>
        <source>设为结束</source>
        <translation>Set End</translation>
    </message>
    <message>
        <source>下一帧</source>
        <translation>Next Frame</translation>
    </message>
    <message>
        <source>剪辑</source>
        <translation>Cut Clip</translation>
    </message>
    <message>
        <source>选择输出目录</source>
        <translation>Select Output Folder</translation>
    </message>
    <message>
        <source>输出目录不能位于光盘。</source>
        <translation>Output folder cannot be located in CD-ROM.</translation>
    </message>
    <message>
        <source>***码率信息严重错误! %1 没有码率信息, 视频比特率保持 %2 kb/s。</source>
        <translation>***No bit rate found! %1 tells no bit rate; the video bit rate stays %2 kb/s.</translation>
    </message>
    <message>
        <source>由预设决定: 要用这些设置, 请选择“所有格式”</source>
        <translation>Set by the preset: to use these settings, choose &quot;All formats&quot;</translation>
    </message>
    <message>
        <source>按片段分块转换, 每段长度</source>
        <translation>Convert in pieces of</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>未设置</source>
        <translation>N/A</translation>
    </message>
</context>
<context>
    <name>quorvane::TfrmPresetManager</name>
    <message>
        <source>管理预设</source>
        <translation>Manage Presets</translation>
    </message>
    <message>
        <source>重命名...</source>
        <translation>Rename...</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>导入...</source>
        <translation>Import...</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>, 我的预设</source>
        <translation>, my preset</translation>
    </message>
    <message>
        <source>, 内置</source>
        <translation>, built in</translation>
    </message>
    <message>
        <source>以下预设文件没有读入:</source>
        <translation>These preset files were not read:</translation>
    </message>
    <message>
        <source>内置预设不能更改</source>
        <translation>Built-in presets cannot be changed</translation>
    </message>
    <message>
        <source>重命名预设</source>
        <translation>Rename Preset</translation>
    </message>
    <message>
        <source>新名称:</source>
        <translation>New name:</translation>
    </message>
    <message>
        <source>删除预设</source>
        <translation>Remove Preset</translation>
    </message>
    <message>
        <source>删除预设“%1”吗?</source>
        <translation>Remove the preset &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>导入预设</source>
        <translation>Import Preset</translation>
    </message>
    <message>
        <source>预设文件 (*.json)</source>
        <translation>Preset files (*.json)</translation>
    </message>
    <message>
        <source>导出预设</source>
        <translation>Export Preset</translation>
    </message>
    <message>
        <source>已经有名为“%1”的预设。要用导入的替换它吗?</source>
        <translation>There is already a preset named &quot;%1&quot;. Replace it with the imported one?</translation>
    </message>
</context>
</TS>
