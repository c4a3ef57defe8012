<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>tankgate::console::AboutDialog</name>
    <message>
        <source>检测</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>重新检测</source>
        <translation>Check again</translation>
    </message>
    <message>
        <source>正在检测</source>
        <translation>Checking</translation>
    </message>
    <message>
        <source>无故障</source>
        <translation>No fault</translation>
    </message>
    <message>
        <source>GPS故障</source>
        <translation>GPS fault</translation>
    </message>
    <message>
        <source>LoRa故障</source>
        <translation>LoRa fault</translation>
    </message>
    <message>
        <source>GPS和LoRa故障</source>
        <translation>GPS+LoRa fault</translation>
    </message>
    <message>
        <source>无响应</source>
        <translation>No response</translation>
    </message>
    <message>
        <source>未知结果(%1)</source>
        <translation>Unknown (%1)</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System info</translation>
    </message>
    <message>
        <source>检测结果</source>
        <translation>Check result</translation>
    </message>
    <message>
        <source>模式结果</source>
        <translation>Mode result</translation>
    </message>
    <message>
        <source>工作模式</source>
        <translation>Work mode</translation>
    </message>
    <message>
        <source>测试模式</source>
        <translation>Test mode</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>网关自检</source>
        <translation>Self-check</translation>
    </message>
    <message>
        <source>关于我们</source>
        <translation>About us</translation>
    </message>
    <message>
        <source>新版本 %1</source>
        <translation>New version %1</translation>
    </message>
    <message>
        <source>超时无响应</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>正在打开</source>
        <translation>Switching</translation>
    </message>
    <message>
        <source>工作模式已打开</source>
        <translation>Work mode on</translation>
    </message>
    <message>
        <source>测试模式已打开</source>
        <translation>Test mode on</translation>
    </message>
    <message>
        <source>打开超时,请重试</source>
        <translation>Timed out, retry</translation>
    </message>
</context>
<context>
    <name>tankgate::console::AlarmHistoryList</name>
    <message>
        <source>历史报警</source>
        <translation>Alarm history</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start time</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End time</translation>
    </message>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>已保存到桌面, 名称为:</source>
        <translation>Saved to the desktop as: </translation>
    </message>
</context>
<context>
    <name>tankgate::console::AlarmList</name>
    <message>
        <source>报警列表</source>
        <translation>Alarm list</translation>
    </message>
    <message>
        <source>确认备注(可选)</source>
        <translation>Comment (optional)</translation>
    </message>
    <message>
        <source>确认备注</source>
        <translation>Confirmation comment</translation>
    </message>
    <message>
        <source>全部确认</source>
        <translation>Confirm all</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>待确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确认失败, 请稍后重试</source>
        <translation>Not confirmed, please try again later</translation>
    </message>
    <message>
        <source> 搁置至 </source>
        <translation> shelved until </translation>
    </message>
    <message>
        <source>搁置</source>
        <translation>Shelve</translation>
    </message>
    <message>
        <source>搁置报警 1/8/24 小时</source>
        <translation>Shelve the alarm for 1/8/24 h</translation>
    </message>
    <message>
        <source>搁置报警 </source>
        <translation>Shelve alarm </translation>
    </message>
    <message>
        <source>已搁置 </source>
        <translation>Shelved
</translation>
    </message>
    <message>
        <source>、</source>
        <translation>/</translation>
    </message>
    <message>
        <source>已保存到桌面, 名称为:</source>
        <translation>Saved to the desktop as: </translation>
    </message>
    <message>
        <source>液位</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>压力</source>
        <translation>Press.</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temp.</translation>
    </message>
</context>
<context>
    <name>tankgate::console::AlarmSummaryDialog</name>
    <message>
        <source>报警汇总</source>
        <translation>Alarm summary</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>箱位号</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>设备名称</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>报警列表</source>
        <translation>Alarm list</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>%1 个报警待确认</source>
        <translation>%1 alarm(s) to confirm</translation>
    </message>
</context>
<context>
    <name>tankgate::console::AlertDialog</name>
    <message>
        <source>报警提示</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>箱位号  %1    %2</source>
        <translation>Position  %1    %2</translation>
    </message>
    <message>
        <source>设备名称  %1</source>
        <translation>Device  %1</translation>
    </message>
    <message>
        <source>还有 %1 个报警待确认</source>
        <translation>%1 more alarm(s) to confirm</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>报警列表</source>
        <translation>Alarm list</translation>
    </message>
</context>
<context>
    <name>tankgate::console::DeviceList</name>
    <message>
        <source>罐箱列表</source>
        <translation>Tank list</translation>
    </message>
    <message>
        <source>搜索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>箱位号上传</source>
        <translation>Upload plan</translation>
    </message>
    <message>
        <source>航次报告</source>
        <translation>Voyage report</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>未搜索到箱位号，请上传箱位号</source>
        <translation>No positions found, please upload the stowage plan</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tankgate::console::HistoryList</name>
    <message>
        <source>历史数据</source>
        <translation>History</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>液位 % </source>
        <translation>Level %</translation>
    </message>
    <message>
        <source>压力 MPa</source>
        <translation>Pressure MPa</translation>
    </message>
    <message>
        <source>温度 ℃</source>
        <translation>Temp. ℃</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
</context>
<context>
    <name>tankgate::console::HoldingNoticeStrip</name>
    <message>
        <source>维持时间预警</source>
        <translation>Holding time warning</translation>
    </message>
    <message>
        <source>[%1] 箱位号 %2  罐箱 %3  预计 %4 天后压力达到高报警值 %5 MPa</source>
        <translation>[%1] Position %2  tank %3  reaches the high pressure alarm %5 MPa in %4 days</translation>
    </message>
    <message>
        <source>维持时间预警 </source>
        <translation>Holding time warning </translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>Noted</translation>
    </message>
    <message>
        <source>知道了 </source>
        <translation>Noted </translation>
    </message>
</context>
<context>
    <name>tankgate::console::HoldingWatch</name>
    <message>
        <source>维持时间预警</source>
        <translation>Holding time warning</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>Noted</translation>
    </message>
    <message>
        <source>以下罐箱的预计维持时间不足预警天数（代码 %1）：</source>
        <translation>The predicted holding time of these tanks is below the warning days (code %1):</translation>
    </message>
    <message>
        <source>
箱位号 %1  罐箱 %2  预计 %3 天</source>
        <translation>
Position %1  tank %2  predicted %3 days</translation>
    </message>
    <message>
        <source>预计维持时间(天)：</source>
        <translation>Predicted holding (days): </translation>
    </message>
</context>
<context>
    <name>tankgate::console::Index</name>
    <message>
        <source>系统运行状态</source>
        <translation>System status</translation>
    </message>
    <message>
        <source>罐箱总数（台）</source>
        <translation>Tanks</translation>
    </message>
    <message>
        <source>报警数量（台）</source>
        <translation>In alarm</translation>
    </message>
    <message>
        <source>正常数量（台）</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>离线数量（台）</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>舱号(Bay No.)</source>
        <translation>Bay No.</translation>
    </message>
    <message>
        <source>舱号列表</source>
        <translation>Bay list</translation>
    </message>
    <message>
        <source>箱位号</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>列号(Row No.)</source>
        <translation>Row No.</translation>
    </message>
    <message>
        <source>层号(Tier No.)</source>
        <translation>Tier No.</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>报警(已搁置)</source>
        <translation>Alarm (shelved)</translation>
    </message>
    <message>
        <source>，已选中</source>
        <translation>, selected</translation>
    </message>
    <message>
        <source>历史数据</source>
        <translation>History</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>液位 %</source>
        <translation>Level %</translation>
    </message>
    <message>
        <source>压力 MPa</source>
        <translation>Pressure MPa</translation>
    </message>
    <message>
        <source>温度 ℃</source>
        <translation>Temp. ℃</translation>
    </message>
    <message>
        <source>型号 ft</source>
        <translation>Model ft</translation>
    </message>
    <message>
        <source>介质类型</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>罐箱剩余维持时间(天)：</source>
        <translation>Holding days left: </translation>
    </message>
    <message>
        <source>压力低报警 MPa：</source>
        <translation>Press. LO MPa: </translation>
    </message>
    <message>
        <source>压力高报警 MPa：</source>
        <translation>Press. HI MPa: </translation>
    </message>
    <message>
        <source>温度低报警 ℃：</source>
        <translation>Temp. LO ℃: </translation>
    </message>
    <message>
        <source>温度高报警 ℃：</source>
        <translation>Temp. HI ℃: </translation>
    </message>
    <message>
        <source>液位低报警 %：</source>
        <translation>Level LO %: </translation>
    </message>
    <message>
        <source>液位高报警 %：</source>
        <translation>Level HI %: </translation>
    </message>
</context>
<context>
    <name>tankgate::console::Main</name>
    <message>
        <source>集中器: %1  最后数据 %2</source>
        <translation>LoRa: %1  last data %2</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>up</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>down</translation>
    </message>
    <message>
        <source>  全部离线</source>
        <translation>  all offline</translation>
    </message>
    <message>
        <source>  无数据</source>
        <translation>  no data</translation>
    </message>
    <message>
        <source>云端: 最后应答 %1  待发 %2</source>
        <translation>Cloud: reply %1  to send %2</translation>
    </message>
    <message>
        <source>%1故障: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Varno-Cloud 船载LNG罐柜监测系统</source>
        <translation>Varno-Cloud LNG Monitor</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>报警声静音, 直到下一个新报警</source>
        <translation>Silence the alarm sound until the next new alarm</translation>
    </message>
    <message>
        <source>报警静音</source>
        <translation>Mute alarm</translation>
    </message>
    <message>
        <source>已静音</source>
        <translation>Muted</translation>
    </message>
    <message>
        <source>压力低 </source>
        <translation>Pressure low </translation>
    </message>
    <message>
        <source>压力高 </source>
        <translation>Pressure high </translation>
    </message>
    <message>
        <source>压力 </source>
        <translation>Pressure </translation>
    </message>
    <message>
        <source>液位低 </source>
        <translation>Level low </translation>
    </message>
    <message>
        <source>液位高 </source>
        <translation>Level high </translation>
    </message>
    <message>
        <source>液位 </source>
        <translation>Level </translation>
    </message>
    <message>
        <source>温度低 </source>
        <translation>Temp. low </translation>
    </message>
    <message>
        <source>温度高 </source>
        <translation>Temp. high </translation>
    </message>
    <message>
        <source>温度 </source>
        <translation>Temp. </translation>
    </message>
    <message>
        <source>报警</source>
        <translation>alarm</translation>
    </message>
    <message>
        <source>数据库</source>
        <translation>Database</translation>
    </message>
    <message>
        <source>日志</source>
        <translation>Journal</translation>
    </message>
</context>
<context>
    <name>tankgate::console::OfflineList</name>
    <message>
        <source>离线列表</source>
        <translation>Offline devices</translation>
    </message>
    <message>
        <source>已保存到桌面, 名称为: </source>
        <translation>Saved to the desktop as: </translation>
    </message>
</context>
<context>
    <name>tankgate::console::Page_Obj</name>
    <message>
        <source>请输入有效的页码</source>
        <translation>Please enter a valid page number</translation>
    </message>
    <message>
        <source>共%1页</source>
        <translation>Total %1</translation>
    </message>
    <message>
        <source>当前页</source>
        <translation>Current page</translation>
    </message>
    <message>
        <source>总页数</source>
        <translation>Total pages</translation>
    </message>
    <message>
        <source>跳到</source>
        <translation>Go to</translation>
    </message>
    <message>
        <source>跳转页码</source>
        <translation>Page to go to</translation>
    </message>
    <message>
        <source>页</source>
        <translation>page</translation>
    </message>
    <message>
        <source>首页</source>
        <translation>First</translation>
    </message>
    <message>
        <source>&lt;上一页</source>
        <translation>&lt; Prev</translation>
    </message>
    <message>
        <source>下一页&gt;</source>
        <translation>Next &gt;</translation>
    </message>
    <message>
        <source>尾页</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>确定</source>
        <comment>the page jump</comment>
        <translation>Go</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>已经是第一页了</source>
        <translation>This is the first page</translation>
    </message>
    <message>
        <source>已经是最后一页了</source>
        <translation>This is the last page</translation>
    </message>
    <message>
        <source>跳转页码超出范围</source>
        <translation>Page number out of range</translation>
    </message>
</context>
<context>
    <name>tankgate::console::SettingDialog</name>
    <message>
        <source>箱位号文件上传</source>
        <translation>Upload stowage plan</translation>
    </message>
    <message>
        <source>查找范围：</source>
        <translation>Look in:</translation>
    </message>
    <message>
        <source>文件名：</source>
        <translation>File name:</translation>
    </message>
    <message>
        <source>文件类型：</source>
        <translation>Files of type:</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>温馨提示：单元格格式需设置为“文本”</source>
        <translation>Note: set the cells' format to "Text"</translation>
    </message>
    <message>
        <source>模板下载</source>
        <translation>Get template</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>已保存到桌面</source>
        <translation>Saved to the desktop</translation>
    </message>
    <message>
        <source>选择一个xlsx文件</source>
        <translation>Choose a stowage plan file</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>no such file</translation>
    </message>
    <message>
        <source>不是文件</source>
        <translation>not a file</translation>
    </message>
    <message>
        <source>模板文件不存在或无法打开: %1 (%2)</source>
        <translation>The template is missing or cannot be opened: %1 (%2)</translation>
    </message>
    <message>
        <source>文件无法打开: %1 (%2)</source>
        <translation>The file cannot be opened: %1 (%2)</translation>
    </message>
    <message>
        <source>文件过大,箱位号文件不能超过%1MB</source>
        <translation>File too large: a stowage plan has at most %1 MB</translation>
    </message>
    <message>
        <source>文件无法读取: %1 (%2)</source>
        <translation>The file cannot be read: %1 (%2)</translation>
    </message>
    <message>
        <source>文件第%1行含有无法识别的字符,请将文件保存为UTF-8或%2编码</source>
        <translation>Line %1 of the file has unknown characters: save the file as UTF-8 or %2</translation>
    </message>
    <message>
        <source>无法识别的文件编码设置: %1</source>
        <translation>Unknown code page setting: %1</translation>
    </message>
    <message>
        <source>请先选择要上传的文件</source>
        <translation>Choose the file to upload first</translation>
    </message>
    <message>
        <source>数据格式不正确,第%1行的引号没有结束</source>
        <translation>Wrong data format: the quote on line %1 is not closed</translation>
    </message>
    <message>
        <source>文件中没有数据,请确认</source>
        <translation>The file holds no data, please check</translation>
    </message>
    <message>
        <source>数据上传失败</source>
        <translation>Upload failed</translation>
    </message>
    <message>
        <source>数据上传成功</source>
        <translation>Upload succeeded</translation>
    </message>
    <message>
        <source>模板文件格式不正确: %1</source>
        <translation>The template's format is wrong: %1</translation>
    </message>
    <message>
        <source>桌面文件夹不存在: %1</source>
        <translation>No desktop folder: %1</translation>
    </message>
    <message>
        <source>模板无法保存到桌面: %1 (%2)</source>
        <translation>The template cannot be saved to the desktop: %1 (%2)</translation>
    </message>
    <message>
        <source>数据格式不正确,有一行不是6列请确认</source>
        <translation>Wrong data format: a row does not have 6 columns, please check</translation>
    </message>
    <message>
        <source>此location %1 有错误,请确认！</source>
        <translation>The location %1 is wrong, please check!</translation>
    </message>
</context>
<context>
    <name>tankgate::console::ShelveDialog</name>
    <message>
        <source>液位</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>压力</source>
        <translation>Pressure</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>搁置报警</source>
        <translation>Shelve alarm</translation>
    </message>
    <message>
        <source>搁置的量</source>
        <translation>Quantity to shelve</translation>
    </message>
    <message>
        <source> (已搁置)</source>
        <translation> (shelved)</translation>
    </message>
    <message>
        <source>搁置时长</source>
        <translation>Shelve period</translation>
    </message>
    <message>
        <source> 小时</source>
        <translation> h</translation>
    </message>
    <message>
        <source>备注(可选)</source>
        <translation>Comment (optional)</translation>
    </message>
    <message>
        <source>搁置备注</source>
        <translation>Shelve comment</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>搁置</source>
        <translation>Shelve</translation>
    </message>
    <message>
        <source>解除搁置</source>
        <translation>Unshelve</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>tankgate::console::TrendChart</name>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>24小时</source>
        <translation>24 h</translation>
    </message>
    <message>
        <source>7天</source>
        <translation>7 d</translation>
    </message>
    <message>
        <source>30天</source>
        <translation>30 d</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>时段 </source>
        <translation>Period </translation>
    </message>
    <message>
        <source>滚轮缩放 · 拖动平移 · 双击复原</source>
        <translation>Wheel: zoom · Drag: pan · Double-click: reset</translation>
    </message>
    <message>
        <source> 趋势</source>
        <translation> trend</translation>
    </message>
    <message>
        <source>  异常(</source>
        <translation>  abnormal (</translation>
    </message>
    <message>
        <source>液位 %</source>
        <translation>Level %</translation>
    </message>
    <message>
        <source>压力 MPa</source>
        <translation>Pressure MPa</translation>
    </message>
    <message>
        <source>温度 ℃</source>
        <translation>Temperature ℃</translation>
    </message>
</context>
<context>
    <name>tankgate::console::TrendDialog</name>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>趋势图标题</source>
        <translation>Trend title</translation>
    </message>
    <message>
        <source>预计维持时间</source>
        <translation>Predicted holding time</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>调整大小</source>
        <translation>Resize</translation>
    </message>
    <message>
        <source>趋势图  </source>
        <translation>Trend  </translation>
    </message>
    <message>
        <source>趋势图  %1  %2</source>
        <translation>Trend  %1  %2</translation>
    </message>
</context>
<context>
    <name>tankgate::console::VoyagePages</name>
    <message>
        <source>压力 Pressure</source>
        <translation>Pressure</translation>
    </message>
    <message>
        <source>温度 Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>液位 Level</source>
        <translation>Level</translation>
    </message>
    <message>
        <source>搁置 Shelved</source>
        <translation>Shelved</translation>
    </message>
    <message>
        <source>取消搁置 Unshelved</source>
        <translation>Unshelved</translation>
    </message>
    <message>
        <source>搁置结束 Shelf ended</source>
        <translation>Shelf ended</translation>
    </message>
    <message>
        <source>航次维持时间报告 Voyage holding-time report</source>
        <translation>Voyage holding-time report</translation>
    </message>
    <message>
        <source>期间 Period: %1 – %2</source>
        <translation>Period: %1 – %2</translation>
    </message>
    <message>
        <source>生成时间 Made: %1</source>
        <translation>Made: %1</translation>
    </message>
    <message>
        <source>罐箱 Tanks: %1    报警 Alarms: %2 (已确认 confirmed %3)    排放 Ventings: %4</source>
        <translation>Tanks: %1    Alarms: %2 (confirmed %3)    Ventings: %4</translation>
    </message>
    <message>
        <source>箱位号 Pos.</source>
        <translation>Pos.</translation>
    </message>
    <message>
        <source>罐箱号 Tank</source>
        <translation>Tank</translation>
    </message>
    <message>
        <source>产品号 Product</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>介质 Medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>充装 Filled</source>
        <translation>Filled</translation>
    </message>
    <message>
        <source>剩余(天) Left</source>
        <translation>Days left</translation>
    </message>
    <message>
        <source>预计(天) Predicted</source>
        <translation>Predicted days</translation>
    </message>
    <message>
        <source>报警 Alarms</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>罐箱 Tank %1 — 箱位号 Position %2</source>
        <translation>Tank %1 — Position %2</translation>
    </message>
    <message>
        <source>产品号 Product id: %1    介质 Medium: %2    充装 Filled: %3</source>
        <translation>Product id: %1    Medium: %2    Filled: %3</translation>
    </message>
    <message>
        <source>罐箱剩余维持时间(天) Holding days left: %1    预计维持时间(天) Predicted: %2    读数 Readings: %3</source>
        <translation>Holding days left: %1    Predicted: %2    Readings: %3</translation>
    </message>
    <message>
        <source>每日预计维持时间 Predicted holding time at the end of each day</source>
        <translation>Predicted holding time at the end of each day</translation>
    </message>
    <message>
        <source>日期 Day</source>
        <translation>Day</translation>
    </message>
    <message>
        <source>预计(天) Days</source>
        <translation>Predicted days</translation>
    </message>
    <message>
        <source>报警 Alarms (%1)</source>
        <translation>Alarms (%1)</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>not confirmed</translation>
    </message>
    <message>
        <source>开始 Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>量 Quantity</source>
        <translation>Quantity</translation>
    </message>
    <message>
        <source>代码 Code</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>值 Value</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>结束 End</source>
        <translation>End</translation>
    </message>
    <message>
        <source>确认 Confirmed</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>操作员 By</source>
        <translation>By</translation>
    </message>
    <message>
        <source>备注 Comment</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>搁置 Shelves (%1)</source>
        <translation>Shelves (%1)</translation>
    </message>
    <message>
        <source>时间 Time</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>动作 Action</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>至 Until</source>
        <translation>Until</translation>
    </message>
    <message>
        <source>操作员 Operator</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>排放 Ventings (%1)</source>
        <translation>Ventings (%1)</translation>
    </message>
    <message>
        <source>压力 Pressure (MPa)</source>
        <translation>Pressure (MPa)</translation>
    </message>
    <message>
        <source>温度 Temperature (°C)</source>
        <translation>Temperature (°C)</translation>
    </message>
    <message>
        <source>液位 Level (%)</source>
        <translation>Level (%)</translation>
    </message>
</context>
<context>
    <name>tankgate::console::VoyageReportDialog</name>
    <message>
        <source>航次报告</source>
        <translation>Voyage report</translation>
    </message>
    <message>
        <source>开始日期</source>
        <translation>From</translation>
    </message>
    <message>
        <source>结束日期</source>
        <translation>To</translation>
    </message>
    <message>
        <source>报告文件</source>
        <translation>Report file</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>生成报告</source>
        <translation>Make report</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>正在生成航次报告…</source>
        <translation>Making the voyage report…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>报告已保存：%1（%2 个罐箱，%3 页）</source>
        <translation>Report saved: %1 (%2 tanks, %3 pages)</translation>
    </message>
    <message>
        <source>报告未生成：%1</source>
        <translation>Report not made: %1</translation>
    </message>
</context>
<context>
    <name>tankgate::console::Export</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>导出失败: </source>
        <translation>Export failed: </translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>正在导出数据</source>
        <translation>Exporting data</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export</translation>
    </message>
</context>
<context>
    <name>tankgate::console::ListPage</name>
    <message>
        <source>罐箱号</source>
        <translation>Tank no.</translation>
    </message>
    <message>
        <source>箱位号</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>液位 % </source>
        <translation>Level %</translation>
    </message>
    <message>
        <source>压力 MPa</source>
        <translation>Pressure
MPa</translation>
    </message>
    <message>
        <source>温度 ℃</source>
        <translation>Temp. ℃</translation>
    </message>
    <message>
        <source>型号 ft</source>
        <translation>Model ft</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>确认时间</source>
        <translation>Confirmed</translation>
    </message>
    <message>
        <source>液位处理</source>
        <translation>Level
alarm</translation>
    </message>
    <message>
        <source>压力处理</source>
        <translation>Pressure
alarm</translation>
    </message>
    <message>
        <source>温度处理</source>
        <translation>Temp.
alarm</translation>
    </message>
    <message>
        <source>搁置</source>
        <translation>Shelve</translation>
    </message>
    <message>
        <source>预计维持时间(天)</source>
        <translation>Holding (days)</translation>
    </message>
    <message>
        <source>支持箱位号、罐箱号搜索</source>
        <translation>Position or tank no.</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tankgate::console::MessageBox</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
</TS>
