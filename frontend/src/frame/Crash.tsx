// What replaces the canvas content when drawing a screen throws: the error
// goes to the back end's log, the user gets a way back.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button } from 'antd';

import { Shell, uiLog } from '../runtime';
import { t } from '../locales';
import CustomIcon from '../components/CustomIcon';

interface State {
  error: Error | null;
}

export default class Crash extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    uiLog.error(error?.message ?? String(error), { stack: info.componentStack?.split('\n').slice(0, 4).join(' | ') ?? '' });
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="cx-crash">
        <CustomIcon type="icon-yemianbengkui" style={{ fontSize: 40 }} />
        <div className="cx-crash-text">{t('c+8IgR', '哎呀，页面崩溃了！')}</div>
        <Button type="link" onClick={() => Shell.WindowReload()}>
          点击恢复
        </Button>
      </div>
    );
  }
}
