<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>バージョン情報</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>モデル：</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>シリアル番号：</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>バージョン：</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>ファームウェア：</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Algorithm:</source>
        <translation>アルゴリズム：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>言語：</translation>
    </message>
    <message>
        <source>Audible Aid:</source>
        <translation>効果音：</translation>
    </message>
    <message>
        <source>Help:</source>
        <translation>ヘルプ：</translation>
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
        <translation>バグ：</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>報告</translation>
    </message>
    <message>
        <source>The system firmware download is complete and is upgrading, please do not plug or unplug it during the process. It will take 3 minutes.</source>
        <translation>システムファームウェアのダウンロードが完了し、更新中です。更新中はデバイスを抜き差ししないでください。約 3 分かかります。</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>バージョン</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>モデル</translation>
    </message>
    <message>
        <source>SN</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>ファームウェア</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>アルゴリズム</translation>
    </message>
    <message>
        <source>The system firmware upgrade completed, wifi username and password resume factory settings! Please check the connection and restart the device.</source>
        <translation>システムファームウェアの更新が完了しました。Wi-Fi のユーザー名とパスワードは工場出荷時の設定に戻りました！接続を確認してデバイスを再起動してください。</translation>
    </message>
    <message>
        <source>The system firmware upgrade did not report its end within 10 minutes. Please restart the device and check its firmware version; upgrade again if it has not changed.</source>
        <translation>システムファームウェアの更新が 10 分以内に終了を報告しませんでした。デバイスを再起動してファームウェアのバージョンを確認し、変わっていない場合はもう一度更新してください。</translation>
    </message>
    <message>
        <source>Find the system firmware upgrade package, download and upgrade right now?</source>
        <translation>システムファームウェアの更新パッケージが見つかりました。今すぐダウンロードして更新しますか？</translation>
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
        <translation>適用</translation>
    </message>
</context>
<context>
    <name>DeviceRefreshDialog</name>
    <message>
        <source>Switch Camera</source>
        <translation>カメラの切り替え</translation>
    </message>
    <message>
        <source>Camera list</source>
        <translation>カメラ一覧</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>切り替え</translation>
    </message>
</context>
<context>
    <name>Discovery</name>
    <message>
        <source>Device is disconnected.</source>
        <translation>デバイスが切断されました。</translation>
    </message>
    <message>
        <source>Device is connected.</source>
        <translation>デバイスが接続されました。</translation>
    </message>
</context>
<context>
    <name>ExportModelDialog</name>
    <message>
        <source>Export Model</source>
        <translation>モデルのエクスポート</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>ファイル名：</translation>
    </message>
    <message>
        <source>File Type:</source>
        <translation>ファイル形式：</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>KrDevice</name>
    <message>
        <source>The Arlen system software is upgrading,please do not plug or unplug it during the process.It will take 2 minutes.</source>
        <translation>Arlen のシステムソフトウェアを更新しています。更新中はデバイスを抜き差ししないでください。約 2 分かかります。</translation>
    </message>
    <message>
        <source>The camera system is abnormal, please re-plug the camera.</source>
        <translation>カメラシステムに異常があります。カメラを接続し直してください。</translation>
    </message>
    <message>
        <source>Get frame data error, error code</source>
        <translation>フレームデータ取得エラー、エラーコード </translation>
    </message>
    <message>
        <source>.Please wait for the camera to restart.</source>
        <translation>。カメラが再起動するまでお待ちください。</translation>
    </message>
</context>
<context>
    <name>KrProcessor</name>
    <message>
        <source>Exception</source>
        <translation>例外エラー</translation>
    </message>
    <message>
        <source>Too few points</source>
        <translation>点が少なすぎます</translation>
    </message>
    <message>
        <source>Miss track</source>
        <translation>トラッキングが失われました</translation>
    </message>
    <message>
        <source>Drop, still in retry count</source>
        <translation>破棄しました（再試行回数内）</translation>
    </message>
    <message>
        <source>Preprocess point cloud error</source>
        <translation>点群の前処理エラー</translation>
    </message>
    <message>
        <source>Detect plane, need more feature</source>
        <translation>平面を検出しました。特徴を増やしてください</translation>
    </message>
    <message>
        <source>Mark point amount too few</source>
        <translation>マーカーが少なすぎます</translation>
    </message>
    <message>
        <source>Please hold the device steady</source>
        <translation>デバイスを動かさないでください</translation>
    </message>
    <message>
        <source>Wait a while, origin model is loading</source>
        <translation>しばらくお待ちください。元のモデルを読み込んでいます</translation>
    </message>
    <message>
        <source>No colour image from the camera</source>
        <translation>カメラからカラー画像が届きません</translation>
    </message>
    <message>
        <source>load q matrix failed</source>
        <translation>Q 行列の読み込みに失敗しました</translation>
    </message>
    <message>
        <source>Progress of point cloud fusing</source>
        <translation>点群融合の進捗</translation>
    </message>
    <message>
        <source>Point cloud fusing</source>
        <translation>点群を融合中</translation>
    </message>
    <message>
        <source>Fusing completed</source>
        <translation>融合が完了しました</translation>
    </message>
    <message>
        <source>Fusing failed</source>
        <translation>融合に失敗しました</translation>
    </message>
    <message>
        <source>Meshing</source>
        <translation>メッシュ化中</translation>
    </message>
    <message>
        <source>Meshing completed</source>
        <translation>メッシュ化が完了しました</translation>
    </message>
    <message>
        <source>Meshing failed</source>
        <translation>メッシュ化に失敗しました</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>テクスチャ処理中</translation>
    </message>
    <message>
        <source>Texturing completed</source>
        <translation>テクスチャ処理が完了しました</translation>
    </message>
    <message>
        <source>Texturing failed</source>
        <translation>テクスチャ処理に失敗しました</translation>
    </message>
    <message>
        <source>Frame count = </source>
        <translation>フレーム数 = </translation>
    </message>
    <message>
        <source>Points = </source>
        <translation>点数 = </translation>
    </message>
    <message>
        <source>Vertices = </source>
        <translation>頂点数 = </translation>
    </message>
    <message>
        <source>Faces = </source>
        <translation>面数 = </translation>
    </message>
    <message>
        <source>Too far: depth beyond %1 mm is not scanned, move closer</source>
        <translation>遠すぎ：%1 mm より遠い奥行きはスキャンされません。近づいてください</translation>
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
        <translation>プレビュー</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>スキャン</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>Find ota package, upgrade now?</source>
        <translation>更新パッケージが見つかりました。今すぐ更新しますか？</translation>
    </message>
    <message>
        <source>Find new package, download now?</source>
        <translation>新しいパッケージがあります。今すぐダウンロードしますか？</translation>
    </message>
    <message>
        <source>Ota package download completed, upgrade now?</source>
        <translation>更新パッケージのダウンロードが完了しました。今すぐ更新しますか？</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>お知らせ</translation>
    </message>
    <message>
        <source>Make sure to exit?
</source>
        <translation>終了してもよろしいですか？
</translation>
    </message>
    <message>
        <source>Exiting, please wait for a minute...</source>
        <translation>終了しています。しばらくお待ちください…</translation>
    </message>
    <message>
        <source>No new snapshot!</source>
        <translation>新しいスナップショットはありません！</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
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
        <translation>プレビュー</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>スキャン</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>About</source>
        <translation>情報</translation>
    </message>
</context>
<context>
    <name>ProjectSettings</name>
    <message>
        <source>New Project</source>
        <translation>新規プロジェクト</translation>
    </message>
    <message>
        <source>Name：</source>
        <translation>名前：</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>プロジェクト名</translation>
    </message>
    <message>
        <source>Could import .ply or .obj model</source>
        <translation>.ply / .obj モデルをインポート可能</translation>
    </message>
    <message>
        <source>Scan Accuracy</source>
        <translation>スキャン精度</translation>
    </message>
    <message>
        <source>Fast Scan</source>
        <translation>高速スキャン</translation>
    </message>
    <message>
        <source>High Accuracy Scan</source>
        <translation>高精度スキャン</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>スキャンモード</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>特徴</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>マーカー</translation>
    </message>
    <message>
        <source>Face</source>
        <translation>顔</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>人体</translation>
    </message>
    <message>
        <source>Dark/hair</source>
        <translation>暗色/髪</translation>
    </message>
    <message>
        <source>Texture</source>
        <translation>テクスチャ</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>カラーなし</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>カラー</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>Invalid project name</source>
        <translation>無効なプロジェクト名です</translation>
    </message>
    <message>
        <source>A project named &quot;%1&quot; already exists. Replace it? Its scans will be deleted.</source>
        <translation>「%1」という名前のプロジェクトは既に存在します。置き換えますか？そのスキャンは削除されます。</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; is in use by another scan.</source>
        <translation>プロジェクト「%1」は別のスキャンで使用中です。</translation>
    </message>
</context>
<context>
    <name>ReportBugs</name>
    <message>
        <source>Email</source>
        <translation>メールアドレス</translation>
    </message>
    <message>
        <source>Type your title here</source>
        <translation>ここにタイトルを入力</translation>
    </message>
    <message>
        <source>ReportBugs</source>
        <translation>不具合の報告</translation>
    </message>
    <message>
        <source>Enter email and title!</source>
        <translation>メールアドレスとタイトルを入力してください！</translation>
    </message>
    <message>
        <source>Enter the correct mailbox!</source>
        <translation>正しいメールアドレスを入力してください！</translation>
    </message>
    <message>
        <source>Failed to send mail!</source>
        <translation>メールの送信に失敗しました！</translation>
    </message>
    <message>
        <source>Failed to login!</source>
        <translation>ログインに失敗しました！</translation>
    </message>
    <message>
        <source>Failed to connect to host!</source>
        <translation>サーバーに接続できませんでした！</translation>
    </message>
    <message>
        <source>succeed to send mail!</source>
        <translation>メールを送信しました！</translation>
    </message>
    <message>
        <source>Hi, 
This is a report bug email!</source>
        <translation>こんにちは。
これは不具合報告のメールです！</translation>
    </message>
</context>
<context>
    <name>ReportBugsDialog</name>
    <message>
        <source>ReportBugs</source>
        <translation>不具合の報告</translation>
    </message>
    <message>
        <source>Your Email*:</source>
        <translation>メール*：</translation>
    </message>
    <message>
        <source>Title*:</source>
        <translation>タイトル*：</translation>
    </message>
    <message>
        <source>Problem Destription</source>
        <translation>問題の説明</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>送信</translation>
    </message>
</context>
<context>
    <name>SettingTipsDialog</name>
    <message>
        <source>SettingTips</source>
        <translation>設定のお知らせ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>再起動</translation>
    </message>
    <message>
        <source>Setting completed,please restart the Arlen.</source>
        <translation>設定が完了しました。Arlen を再起動してください。</translation>
    </message>
</context>
<context>
    <name>StopScanSettings</name>
    <message>
        <source>StopSettings</source>
        <translation>スキャンの停止</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>やり直す</translation>
    </message>
</context>
<context>
    <name>TavView</name>
    <message>
        <source>Pause</source>
        <translation>一時停止</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>クリッピング面</translation>
    </message>
    <message>
        <source>No device was found, please plug in.</source>
        <translation>デバイスが見つかりません。接続してください。</translation>
    </message>
    <message>
        <source>No enough memory.</source>
        <translation>ストレージの空き容量が不足しています。</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>開始</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>再開</translation>
    </message>
    <message>
        <source>Stopping, please wait for a while...</source>
        <translation>停止しています。しばらくお待ちください...</translation>
    </message>
    <message>
        <source>Orvane</source>
        <translation>Orvane</translation>
    </message>
    <message>
        <source>Are you sure to remove?</source>
        <translation>スキャンデータを削除してもよろしいですか？</translation>
    </message>
    <message>
        <source>Are you sure to fill hole?</source>
        <translation>穴を埋めますか？</translation>
    </message>
    <message>
        <source>Export Model</source>
        <translation>モデルのエクスポート</translation>
    </message>
    <message>
        <source>Model have saved</source>
        <translation>モデルを保存しました。</translation>
    </message>
    <message>
        <source>Model save failed</source>
        <translation>モデルの保存に失敗しました。</translation>
    </message>
    <message>
        <source>The project &quot;%1&quot; could not be replaced.</source>
        <translation>プロジェクト「%1」を置き換えられませんでした。</translation>
    </message>
</context>
<context>
    <name>TavViewUIClass</name>
    <message>
        <source>Gain</source>
        <translation>ゲイン</translation>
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
        <translation>校正ライン</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>ClippingPlanes</source>
        <translation>クリッピング面</translation>
    </message>
    <message>
        <source>Too near</source>
        <translation>近すぎ</translation>
    </message>
    <message>
        <source>Excellent</source>
        <translation>最適</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>良好</translation>
    </message>
    <message>
        <source>Too far</source>
        <translation>遠すぎ</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Color&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;カラー&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;



</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Background&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;背景&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Reset&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;リセット&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;New&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;新規&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Open&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;開く&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;ロールバック&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Delete&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;削除&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Mesh&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;メッシュ化&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Texture&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;テクスチャ処理&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;Export&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:18pt;background-color: #ffffff;color:#484848;&quot;&gt;エクスポート&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>TipsShowDialog</name>
    <message>
        <source>TipsShow</source>
        <translation>お知らせ</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>はい</translation>
    </message>
    <message>
        <source>No</source>
        <translation>いいえ</translation>
    </message>
    <message>
        <source>At this period, only Wi-Fi mode is available on the macOS version.The USB mode is under development.</source>
        <translation>現在、macOS 版では Wi-Fi モードのみ使用できます。USB モードは開発中です。</translation>
    </message>
    <message>
        <source>Next time you open the software, whether to continue to prompt?</source>
        <translation>次回起動時にもこのメッセージを表示しますか？</translation>
    </message>
</context>
<context>
    <name>WifiSettings</name>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>パスワード</translation>
    </message>
    <message>
        <source>Enter 1-32 characters.</source>
        <translation>1～32 文字で入力してください。</translation>
    </message>
    <message>
        <source>Enter 8-32 numbers, English letters, punctuation marks or their combination.</source>
        <translation>数字・英字・記号またはその組み合わせで 8～32 文字を入力してください。</translation>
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
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>確認</translation>
    </message>
</context>
</TS>
