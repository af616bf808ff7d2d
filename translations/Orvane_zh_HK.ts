<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_HK">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>關於</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>型號：</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>序號：</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>韌體：</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>升級</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>演算法：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>語言：</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>提示音：</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>說明：</translation>
    </message>
    <message>
        <source>Wifi:</source>
        <translation>Wi-Fi:</translation>
    </message>
    <message>
        <source>setting</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Bugs:</source>
        <translation>回報：</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>問題回報</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>系統韌體已下載完成，正在升級，升級過程中請勿插拔裝置，大約需要 3 分鐘。</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>型號</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>序號</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>韌體</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>演算法</translation>
    </message>
    <message>
        <source>The system firmware upgrade completed, wifi username and password resume factory settings! Please check the connection and restart the device.</source>
        <translation>系統韌體升級完成，Wi-Fi 使用者名稱和密碼已恢復原廠設定！請檢查連線並重新啟動裝置。</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>系統韌體升級在 10 分鐘內未回報結束。請重新啟動裝置並檢查韌體版本；如版本未變，請再次升級。</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>發現系統韌體升級包，是否立即下載並升級？</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>Setting</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Depth HDR</source>
        <translation>深度 HDR</translation>
    </message>
    <message>
        <source>HDR1</source>
        <translation>HDR1</translation>
    </message>
    <message>
        <source>HDR2</source>
        <translation>HDR2</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>套用</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>切換相機</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>相機列表</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>切換</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>裝置已中斷連接。</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>裝置已連接。</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>匯出模型</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>檔案名稱：</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>檔案類型：</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>KrDevice</name>
    <message>
        <source>The Arlen system software is upgrading,please do not plug or unplug it during the process.It will take 2 minutes.</source>
        <translation>Arlen 系統軟件正在升級，升級過程中請勿插拔裝置。大約需要 2 分鐘。</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>相機系統異常，請重新插拔相機。</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>獲取幀數據出錯，錯誤代碼</translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>。請等待相機重新啟動。</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>異常</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>點數過少</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>追蹤丟失</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>已丟棄，仍在重試次數內</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>點雲預處理出錯</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>檢測到平面，需要更多特徵</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>標記點數量過少</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>請保持裝置穩定</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>請稍候，正在載入原始模型</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>相機沒有彩色圖像</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>載入 Q 矩陣失敗</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>點雲融合進度</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>點雲融合中</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>融合完成</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>融合失敗</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>網格化中</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>網格化完成</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>網格化失敗</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>紋理映射中</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>紋理映射完成</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>紋理映射失敗</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>幀數 = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>點數 = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>頂點數 = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>面數 = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>太遠：超過 %1 mm 的深度不會被掃描，請靠近</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>PELO</source>
        <translation>PELO</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>預覽</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>掃描</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>發現升級包，是否立即升級？</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>發現新版本，是否立即下載？</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>升級包下載完成，是否立即升級？</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>確定要結束嗎？
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>正在結束，請稍候……</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>沒有新的快照！</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MainWindowUIClass</name>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>預覽</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>掃描</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>About</source>
        <translation>關於</translation>
    </message>
</context>
<context>
    <name>ProjectSettings</name>
    <message>
        <source>New Project</source>
        <translation>新增專案</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>名稱：</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>專案名稱</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>可匯入 .ply 或 .obj 模型</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>掃描精度</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>快速掃描</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>高精度掃描</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>掃描模式</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>特徵</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>標記點</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>人臉</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>人體</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>深色/頭髮</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>紋理</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>無顏色</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>彩色</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>專案名稱無效</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>名為「%1」的專案已存在。要取代它嗎？其掃描資料將被刪除。</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>專案「%1」正被另一個掃描使用。</translation>
    </message>
</context>
<context>
    <name>ReportBugs</name>
    <message>
        <source>Email</source>
        <translation>電郵</translation>
    </message>
    <message>
        <source>Type your title here</source>
        <translation>在此輸入標題</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>問題回報</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>請輸入電郵及標題！</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>請輸入正確的電郵！</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>郵件發送失敗！</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>登入失敗！</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>連接伺服器失敗！</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>郵件發送成功！</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>您好，
這是一封問題回報郵件！</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>問題回報</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>您的電郵*：</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>標題*：</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>問題描述</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>提交</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>設定提示</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>重新啟動</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>設定完成，請重新啟動 Arlen。</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>停止掃描</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>重新掃描</translation>
    </message>
</context>
<context>
    <name>TavView</name>
    <message>
        <source>Pause</source>
        <translation>暫停</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>裁剪平面</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>未找到裝置，請插入裝置。</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>儲存空間不足。</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>開始</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>繼續</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>正在停止，請稍候...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>確定要刪除掃描數據嗎？</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>確定要補洞嗎？</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>匯出模型</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>模型已儲存。</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>模型儲存失敗。</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>無法取代專案「%1」。</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>100</source>
        <translation>100</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自動</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>手動</translation>
    </message>
    <message>
        <source>Calibration lines</source>
        <translation>標定線</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>裁剪平面</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>太近</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>極佳</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>良好</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>太遠</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;彩色&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;背景&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;重設&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;新增&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;開啟&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Start&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;開始&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Stop&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;停止&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Rollback&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;回退&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;刪除&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;網格化&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;紋理映射&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;匯出&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>目前 macOS 版本僅支援 Wi-Fi 模式，USB 模式正在開發中。</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>下次開啟軟件時是否繼續提示？</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>名稱</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密碼</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>請輸入 1-32 個字元。</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>請輸入 8-32 位數字、英文字母、標點符號或其組合。</translation>
    </message>
</context>
<context>
    <name>WifiSettingsDialog</name>
    <message>
        <source>Setting</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>確定</translation>
    </message>
</context>
</TS>
